// The API's routes, apart from any HTTP library: the calls of POST /api, the listing of GET /api
// and the documents that describe what is served.
#pragma once

#include <vector>

#include "host.h"
#include "route_table.h"

namespace host {

// What POST /api answers for request: status 200 and the call's reply, or the host's failure
// (400 for the body, 404 for the lookup, 500 for the call), messages redacted.
HttpAnswer AnswerCall(const Catalog& catalog, const Redactor& redact, RouteRequest& request);

// GET and POST /api, POST /api/API/METHOD (the body the params: answered as POST /api answers
// the same call), GET /api/description.json and GET /api/openapi.json. A call that reads runs on
// the network thread when it needs no file I/O.
std::vector<Route> ApiRoutes(const Catalog& catalog, const Redactor& redact);

}  // namespace host

// The API's routes, apart from any HTTP library: the calls of POST /api, the listing of GET /api
// and the documents that describe what is served.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "catalog.h"
#include "route_table.h"

namespace host {

// Runs the calls of POST /api, POST /api/API/METHOD and POST /api/trace somewhere other than the
// calling thread's own device (recorded, or in a child process): the answer, with traced the trace
// route's.
using CallRunner =
    std::function<HttpAnswer(const KIVO::APITableEntry& row, Json::Value params, bool traced)>;

// The row and params that request's body names, or the host's failure to answer (400 for the
// body, 404 for the lookup), messages redacted.
struct FoundCall {
  const KIVO::APITableEntry* row = nullptr;
  Json::Value params;
  std::optional<HttpAnswer> failure;
};
FoundCall FindCall(const Catalog& catalog, const Redactor& redact, RouteRequest& request);

// What POST /api answers for request: status 200 and the call's reply, or the host's failure
// (400 for the body, 404 for the lookup, 500 for the call), messages redacted; run by runner
// when given.
HttpAnswer AnswerCall(const Catalog& catalog, const Redactor& redact, RouteRequest& request,
                      const CallRunner* runner = nullptr);

// GET and POST /api, POST /api/API/METHOD (the body the params: answered as POST /api answers
// the same call), GET /api/description.json and GET /api/openapi.json. Without a runner, a call
// that reads runs on the network thread when it needs no file I/O; with one, every call is the
// runner's.
std::vector<Route> ApiRoutes(const Catalog& catalog, const Redactor& redact,
                             const CallRunner& runner = nullptr);

}  // namespace host

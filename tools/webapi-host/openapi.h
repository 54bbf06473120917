// The OpenAPI 3.1 document of what webapi-host serve answers, built from the tables and the
// descriptions of the APIs served.
#pragma once

#include <json/value.h>

#include "catalog.h"

namespace host {

// POST /api with one of the calls served as its body and one of their described replies, the
// host's own failures with their bodies, GET /api and the descriptions. A method without a
// description takes any object of parameters and answers any reply.
Json::Value OpenApiDocument(const Catalog& catalog);

}  // namespace host

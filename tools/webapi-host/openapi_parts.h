// What the OpenAPI document is built of: JSON values written briefly, the schemas of the
// module's replies, and the development host's own routes.
#pragma once

#include <json/value.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "catalog.h"

namespace host::openapi {

inline constexpr char kSchemas[] = "#/components/schemas/";
inline constexpr char kResponses[] = "#/components/responses/";
// The tag of the routes that are the development host's, apart from the modules' APIs.
inline constexpr char kHostTag[] = "webapi-host";

Json::Value Object(std::initializer_list<std::pair<const char*, Json::Value>> members = {});
Json::Value Array(std::initializer_list<Json::Value> items);
Json::Value Ref(const std::string& where);
Json::Value SchemaRef(const std::string& name);
Json::Value Const(const Json::Value& value);
Json::Value Typed(const char* type);
// An object with exactly these members, the required ones named.
Json::Value Closed(Json::Value properties, Json::Value required);
// {"application/json": {"schema": schema}}
Json::Value JsonContent(Json::Value schema);
// name as a component's name takes it: each byte other than letters, digits and ".-_" as '_'.
std::string ComponentName(const std::string& name);

// The refusals that a request of a route may meet, as references to the host's failures: a
// change (a body read, the module called) meets them all, a read only those of the request.
Json::Value Refusals(bool change);

// The host's failures, one response each, with the texts the host sends, made by the code that
// makes them; the routes of a catalog name its APIs and methods in them.
Json::Value HostFailureResponses(const Catalog& catalog);

// GET /api/description.json, GET /api/openapi.json, POST /api/trace and GET, PUT /device added
// to paths, and the schemas they name to schemas (the trace's call and reply are "Call" and
// "Reply", which the document adds).
void AddHostRoutes(Json::Value& paths, Json::Value& schemas);

}  // namespace host::openapi

#include "openapi.h"

#include <string>
#include <utility>

#include "ovs_version.h"

namespace host {
namespace {

const char kSchemas[] = "#/components/schemas/";
const char kResponses[] = "#/components/responses/";

Json::Value Object(std::initializer_list<std::pair<const char*, Json::Value>> members = {}) {
  Json::Value object(Json::objectValue);
  for (const auto& [name, value] : members) object[name] = value;
  return object;
}

Json::Value Array(std::initializer_list<Json::Value> items) {
  Json::Value array(Json::arrayValue);
  for (const Json::Value& item : items) array.append(item);
  return array;
}

Json::Value Ref(const std::string& where) { return Object({{"$ref", where}}); }
Json::Value Const(const Json::Value& value) { return Object({{"const", value}}); }
Json::Value Typed(const char* type) { return Object({{"type", type}}); }

// An object with exactly these members, the required ones named.
Json::Value Closed(Json::Value properties, Json::Value required) {
  return Object({{"type", "object"},
                 {"properties", std::move(properties)},
                 {"required", std::move(required)},
                 {"additionalProperties", false}});
}

Json::Value JsonContent(Json::Value schema) {
  return Object({{"application/json", Object({{"schema", std::move(schema)}})}});
}

std::string CallName(const KIVO::APITableEntry& row) {
  return std::string(row.api) + "." + row.method;
}

Json::Value SuccessSchema(const Json::Value& data) {
  return Closed(Object({{"success", Const(true)}, {"data", data}}), Array({"success", "data"}));
}

Json::Value ErrorSchema(int code, const Json::Value& data) {
  return Closed(Object({{"success", Const(false)},
                        {"error", Closed(Object({{"code", Const(code)}, {"data", data}}),
                                         Array({"code", "data"}))}}),
                Array({"success", "error"}));
}

// Any reply of the module: what a method without a description may answer.
Json::Value AnyReplySchema() {
  return Object({{"type", "object"},
                 {"description", "a reply of a method that has no description"},
                 {"properties",
                  Object({{"success", Typed("boolean")},
                          {"error", Object({{"type", "object"},
                                            {"properties", Object({{"code", Typed("integer")}})},
                                            {"required", Array({"code", "data"})}})}})},
                 {"required", Array({"success"})}});
}

bool RequiresParams(const Json::Value& params) {
  return params["required"].isArray() && !params["required"].empty();
}

Json::Value CallSchema(const KIVO::APITableEntry& row, const Json::Value* described) {
  const Json::Value params = described != nullptr && (*described)["params"].isObject()
                                 ? (*described)["params"]
                                 : Object({{"type", "object"}, {"description", "any parameters"}});
  Json::Value required = Array({"api", "method"});
  if (RequiresParams(params)) required.append("params");
  Json::Value schema =
      Closed(Object({{"api", Const(row.api)}, {"method", Const(row.method)}, {"params", params}}),
             required);
  schema["title"] = CallName(row);
  if (described != nullptr && (*described)["summary"].isString())
    schema["description"] = (*described)["summary"];
  return schema;
}

// The document being built: its components, the alternatives of POST /api and its examples.
struct Builder {
  Json::Value schemas = Object();
  Json::Value calls = Json::Value(Json::arrayValue);
  Json::Value replies = Json::Value(Json::arrayValue);
  Json::Value call_examples = Object();
  Json::Value reply_examples = Object();

  void AddSchema(const std::string& name, Json::Value schema, Json::Value& alternatives) {
    schemas[name] = std::move(schema);
    alternatives.append(Ref(kSchemas + name));
  }

  void AddError(const std::string& name, const std::string& code, const Json::Value& error) {
    Json::Value schema = ErrorSchema(std::stoi(code), error["data"]);
    schema["title"] = name + " error " + code;
    schema["description"] = error["meaning"];
    AddSchema(name + ".error." + code, std::move(schema), replies);
  }

  void AddMethod(const KIVO::APITableEntry& row, const Json::Value* described) {
    const std::string name = CallName(row);
    AddSchema(name + ".call", CallSchema(row, described), calls);
    if (described == nullptr) {
      AddSchema(name + ".reply", AnyReplySchema(), replies);
      return;
    }
    Json::Value success = SuccessSchema((*described)["result"]);
    success["title"] = name + " success";
    AddSchema(name + ".success", std::move(success), replies);
    const Json::Value& errors = (*described)["errors"];
    for (const std::string& code : errors.getMemberNames()) AddError(name, code, errors[code]);
    for (const Json::Value& example : (*described)["examples"]) {
      const std::string key = name + ": " + example["name"].asString();
      Json::Value call = Object({{"api", row.api}, {"method", row.method}});
      if (example.isMember("params")) call["params"] = example["params"];
      call_examples[key] = Object({{"summary", key}, {"value", call}});
      reply_examples[key] = Object({{"summary", key}, {"value", example["reply"]}});
    }
  }
};

struct HostFailure {
  const char* status;
  const char* when;
  const char* message;  // an example
};

const HostFailure kHostFailures[] = {
    {"400",
     "The body is not strictly JSON, not an object, lacks api or method as strings, has params "
     "that is not an object, or has another member; or the request is malformed.",
     "the request body needs \"method\", a string"},
    {"403",
     "The request's Origin is present and is not the server's own: another site's page (no CORS, "
     "by design).",
     "requests from \"https://example.com\" are refused: only pages served from "
     "http://127.0.0.1:8080 may change the device"},
    {"404", "No such API or method (the message names the APIs, or the API's methods, that exist).",
     "API \"KIVO.Core.Network.OVS\" has no method \"reboot\" in module libwebapi-OVS.so; it "
     "has list, set, get, check"},
    {"405", "A method not served at this path (Allow names those that are).",
     "OPTIONS is not served at /api, which takes GET, POST"},
    {"408", "The request was not complete within 10 s of its first byte.",
     "the request was not complete within 10 s"},
    {"413", "The body is over 64 KiB (65 536 bytes).", "the request body is over 65536 bytes"},
    {"415", "The body is not sent as Content-Type: application/json.",
     "the request body must be sent as Content-Type: application/json"},
    {"421", "The Host header does not name the address the connection came in on.",
     "this server does not answer for the host example.com"},
    {"431", "The request line and headers are over 8 KiB in all.",
     "the request's headers are over 8192 bytes"},
    {"500",
     "An exception out of the module, a module that answered other than once, or a state file that "
     "cannot be used.",
     "exception out of KIVO.Core.Network.OVS.get: ..."},
};

Json::Value HostFailureResponses() {
  Json::Value responses = Object();
  for (const HostFailure& failure : kHostFailures) {
    Json::Value content = JsonContent(Ref(std::string(kSchemas) + "HostFailure"));
    content["application/json"]["example"] =
        Object({{"success", false}, {"error", Object({{"message", failure.message}})}});
    Json::Value response = Object({{"description", failure.when}, {"content", content}});
    if (std::string(failure.status) == "405")
      response["headers"] = Object({{"Allow", Object({{"schema", Typed("string")}})}});
    responses[std::string("HostFailure") + failure.status] = std::move(response);
  }
  return responses;
}

// The refusals that a request to path with this policy may meet.
Json::Value Refusals(bool change) {
  Json::Value responses = Object();
  for (const HostFailure& failure : kHostFailures) {
    const std::string status = failure.status;
    const bool change_only =
        status == "403" || status == "413" || status == "415" || status == "404" || status == "500";
    if (change_only && !change) continue;
    responses[status] = Ref(kResponses + ("HostFailure" + status));
  }
  return responses;
}

Json::Value ListingSchema() {
  const Json::Value method = Object(
      {{"type", "object"},
       {"properties",
        Object({{"method", Typed("string")},
                {"flags",
                 Object({{"type", "integer"},
                         {"description", "the integer column of the module's table, as it is"}})},
                {"summary",
                 Object({{"type", "string"},
                         {"description", "from the API's description, when it has one"}})}})},
       {"required", Array({"method", "flags"})}});
  const Json::Value api =
      Object({{"type", "object"},
              {"properties", Object({{"api", Typed("string")},
                                     {"methods", Object({{"type", "array"}, {"items", method}})}})},
              {"required", Array({"api", "methods"})}});
  return SuccessSchema(
      Closed(Object({{"apis", Object({{"type", "array"}, {"items", api}})}}), Array({"apis"})));
}

Json::Value GetOperation(const char* id, const char* summary, Json::Value schema) {
  Json::Value responses = Refusals(false);
  responses["200"] =
      Object({{"description", summary}, {"content", JsonContent(std::move(schema))}});
  return Object({{"operationId", id}, {"summary", summary}, {"responses", responses}});
}

Json::Value CallOperation(const Builder& built) {
  Json::Value request = JsonContent(Object({{"oneOf", built.calls}}));
  request["application/json"]["examples"] = built.call_examples;
  Json::Value reply = JsonContent(Object({{"anyOf", built.replies}}));
  reply["application/json"]["examples"] = built.reply_examples;
  Json::Value responses = Refusals(true);
  responses["200"] =
      Object({{"description",
               "The module's reply, success or error alike: {\"success\": true, \"data\": DATA} or "
               "{\"success\": false, \"error\": {\"code\": CODE, \"data\": DATA}}."},
              {"content", reply}});
  return Object({{"operationId", "call"},
                 {"summary", "Calls a method of a web API served"},
                 {"description",
                  "The body names the API and the method and carries its parameters (params "
                  "optional: {} by default). Every reply of the module is status 200; the "
                  "host's own failures have their own status and {\"success\": false, "
                  "\"error\": {\"message\": TEXT}}."},
                 {"requestBody", Object({{"required", true}, {"content", request}})},
                 {"responses", responses}});
}

std::string Title(const Catalog& catalog) {
  std::string apis;
  const Json::Value listing = Listing(catalog);
  for (const Json::Value& api : listing["apis"])
    apis += (apis.empty() ? "" : ", ") + api["api"].asString();
  return "webapi-host: " + (apis.empty() ? std::string("no API") : apis);
}

}  // namespace

Json::Value OpenApiDocument(const Catalog& catalog) {
  Builder built;
  for (const KIVO::APITableEntry& row : catalog.Rows())
    built.AddMethod(row, catalog.MethodDescription(row.api, row.method));
  built.schemas["HostFailure"] = Closed(
      Object({{"success", Const(false)},
              {"error", Closed(Object({{"message", Typed("string")}}), Array({"message"}))}}),
      Array({"success", "error"}));

  Json::Value info = Object(
      {{"title", Title(catalog)},
       {"version", OVS_VERSION},
       {"description",
        "The web APIs that webapi-host serve answers, from their modules' tables and "
        "descriptions. Only this machine's own clients are served: a request with another "
        "site's Origin is refused (403) and there is no CORS, so the try-it of a tool served "
        "from another origin is refused by design; use curl or the console at /."}});
  Json::Value paths = Object();
  paths["/api"] = Object(
      {{"get", GetOperation("listApis", "The APIs served with their methods", ListingSchema())},
       {"post", CallOperation(built)}});
  paths["/api/description.json"] = Object(
      {{"get",
        GetOperation(
            "describeApis", "The description of every API served that has one",
            Closed(Object({{"apis", Object({{"type", "array"}, {"items", Typed("object")}})}}),
                   Array({"apis"})))}});
  paths["/api/openapi.json"] =
      Object({{"get", GetOperation("openApiDocument", "This document", Typed("object"))}});

  // The variable has no description: the OpenAPI 3.1 schema's validators misspell that member.
  const Json::Value server =
      Object({{"url", "http://{address}"},
              {"description", "webapi-host serve at ADDR:PORT (127.0.0.1:8080 by default)"},
              {"variables", Object({{"address", Object({{"default", "127.0.0.1:8080"}})}})}});
  return Object({{"openapi", "3.1.0"},
                 {"info", info},
                 {"servers", Array({server})},
                 {"paths", paths},
                 {"components",
                  Object({{"schemas", built.schemas}, {"responses", HostFailureResponses()}})}});
}

}  // namespace host

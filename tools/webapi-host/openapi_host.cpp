/*
 * Builds the parts of the OpenAPI document that concern the host itself: small makers of JSON
 * values, the schemas and operations of its own routes, and the responses for its failures. The
 * pieces are composed by value with Object and Array and point at one another by name through
 * SchemaRef and Ref. AddHostRoutes fills the caller's paths and schemas, while
 * HostFailureResponses makes the "HostFailure" plus status entries that Refusals refers to, so a
 * status listed in one must exist in the other. The schemas "HostFailure", "Call" and "Reply" are
 * referred to but not made here; the caller has to supply them.
 */
#include <optional>
#include <string>
#include <vector>

#include "call_request.h"
#include "console_routes.h"
#include "host_error.h"
#include "openapi_parts.h"
#include "refusals.h"
#include "route_table.h"
#include "serve.h"

namespace host::openapi {
namespace {

// One row of the failure table: status ends the name of the response component, when becomes its
// description, and message goes into the example body.
struct HostFailure {
  std::string status;
  std::string when;
  std::string message;  // as the host sends it
};

// Takes error.message back out of a finished answer's body, so the document shows the text the
// refusal's own maker wrote. Where the members are absent the result is an empty string, as
// jsoncpp reads a missing member as null.
std::string MessageOf(const HttpAnswer& answer) {
  return ParseObject(answer.body, "a failure")["error"]["message"].asString();
}

// Runs failing only for the message of its exception. Other exception types than HostError pass
// through, and a callable that returns normally yields an empty string.
std::string ThrownBy(const std::function<void()>& failing) {
  try {
    failing();
  } catch (const HostError& e) {
    return e.what();
  }
  return "";
}

// The host's failures as it answers them, each text made by the code that sends it.
std::vector<HostFailure> HostFailures(const Catalog& catalog) {
  // front() on an empty table would be undefined behaviour, so the examples then use the plain
  // word API as the name.
  const std::string api = catalog.Rows().empty() ? "API" : catalog.Rows().front().api;
  const Redactor redact(catalog.Paths());
  const std::string host = "127.0.0.1:8080";
  return {
      {"400",
       "The body is not strictly JSON or not an object; POST /api: it lacks api or method as "
       "strings, has params that is not an object, or has another member; or the request is "
       "malformed.",
       ThrownBy([&] { ParseCallRequest(R"({"api": ")" + api + "\"}"); })},
      {"403",
       "The request's Origin is present and is not the server's own: another site's page (no "
       "CORS, by design: a tool served from another origin is refused).",
       MessageOf(
           *PolicyRefusal(Policy::kJsonChange, {"https://example.com", "application/json", host}))},
      {"404",
       "No such API or method (the message names the APIs, or the API's methods, there are).",
       redact(ThrownBy([&] { catalog.Find(api, "reboot"); }))},
      {"408",
       "The request was not complete within " + std::to_string(kRequestLimit.count()) +
           " s of its first byte.",
       MessageOf(NotCompleteInTime())},
      {"413",
       "The body is over " + std::to_string(kMaxCallBody / 1024) + " KiB (" +
           std::to_string(kMaxCallBody) + " bytes).",
       MessageOf(TooLarge(kMaxCallBody))},
      {"415", "The body is not sent as Content-Type: application/json.",
       MessageOf(*PolicyRefusal(Policy::kJsonChange, {std::nullopt, "text/plain", host}))},
      {"421", "The Host header does not name the address the connection came in on.",
       "this server does not answer for the host example.com"},
      {"431",
       "The request line and headers are over " + std::to_string(kMaxHeader / 1024) +
           " KiB in all (" + std::to_string(kMaxHeader) + " bytes).",
       MessageOf(HeadersTooLarge())},
      {"500",
       "An exception out of the module, a module that answered other than once, or a state file "
       "that cannot be used.",
       "exception out of " + api + ".get (module libwebapi-OVS.so): ..."},
  };
}

Json::Value StringArray(const char* description) {
  return Object({{"type", "array"}, {"items", Typed("string")}, {"description", description}});
}

// Any JSON Schema, as a description holds them.
Json::Value JsonSchema() {
  // In this dialect a bare true or false is a schema too, hence the second type.
  return Object({{"type", Array({"object", "boolean"})}, {"description", "a JSON Schema 2020-12"}});
}

// The example object stays open to further members, but needs is closed: it takes device and
// faults and nothing else. The empty required list leaves both of those optional.
Json::Value ExampleSchema() {
  return Object(
      {{"type", "object"},
       {"required", Array({"name", "reply"})},
       {"properties",
        Object(
            {{"name", Typed("string")},
             {"needs", Closed(Object({{"device", SchemaRef("DeviceState")},
                                      {"faults", StringArray("webapi-host --fault NAME, each")}}),
                              Json::Value(Json::arrayValue))},
             {"params", Typed("object")},
             {"reply", Typed("object")}})}});
}

// Built from the inside out: the error and example schemas go into the method, and the method into
// the whole. Where keys are free, as for methods and errors, additionalProperties carries the
// schema of each value. invalid_calls shares the schema of examples, so its entries need a name
// and a reply as well.
Json::Value DescriptionSchema() {
  const Json::Value error =
      Object({{"type", "object"},
              {"properties", Object({{"meaning", Typed("string")}, {"data", JsonSchema()}})}});
  const Json::Value examples = Object({{"type", "array"}, {"items", ExampleSchema()}});
  const Json::Value method =
      Object({{"type", "object"},
              {"properties",
               Object({{"summary", Typed("string")},
                       {"description", Typed("string")},
                       {"params", JsonSchema()},
                       {"result", JsonSchema()},
                       {"errors", Object({{"type", "object"}, {"additionalProperties", error}})},
                       {"examples", examples},
                       {"invalid_calls", examples}})}});
  return Object(
      {{"type", "object"},
       {"description", "An API's description: its methods, their schemas and examples."},
       {"required", Array({"api", "methods"})},
       {"properties",
        Object({{"api", Typed("string")},
                {"summary", Typed("string")},
                {"description", Typed("string")},
                {"methods", Object({{"type", "object"}, {"additionalProperties", method}})}})}});
}

Json::Value DeviceStateSchema() {
  const Json::Value entries = Object({{"type", "array"}, {"items", Typed("string")}});
  // Only type is required, and the schema does not tie vlan_id or lower to the vlan type. The
  // range of vlan_id leaves out 0 and 4095, which IEEE 802.1Q reserves.
  const Json::Value interface = Object(
      {{"type", "object"},
       {"required", Array({"type"})},
       {"properties",
        Object({{"type", Object({{"enum", Array({"ethernet", "ovs-master", "vlan"})}})},
                {"vlan_id", Object({{"type", "integer"}, {"minimum", 1}, {"maximum", 4094}})},
                {"lower", Object({{"type", "string"}, {"minLength", 1}, {"maxLength", 19}})}})}});
  // Serves as the value schema of registry, which makes that a map of maps: {"a": {"b": "c"}} fits
  // it.
  const Json::Value map = Object({{"type", "object"}, {"additionalProperties", Typed("string")}});
  // There is no required list, so {} is a valid device, while additionalProperties false makes a
  // misspelt member invalid.
  return Object(
      {{"type", "object"},
       {"description",
        "The simulated device as its state file holds it; a member left out is empty (or "
        "false)."},
       {"additionalProperties", false},
       {"properties",
        Object({{"ovs_running", Typed("boolean")},
                {"registry", Object({{"type", "object"},
                                     {"description", "registrant name to its interface map"},
                                     {"additionalProperties", map}})},
                {"interfaces", Object({{"type", "object"}, {"additionalProperties", interface}})},
                {"feasibility",
                 Object({{"type", "object"},
                         {"description",
                          "entries by feasibility item: 9 before OVS is created, 10 before it is "
                          "deleted"},
                         {"additionalProperties",
                          Closed(Object({{"hard", entries}, {"soft", entries}}),
                                 Json::Value(Json::arrayValue))}})}})}});
}

Json::Value Response(const std::string& description, Json::Value schema) {
  return Object({{"description", description}, {"content", JsonContent(std::move(schema))}});
}

// OpenAPI wants operationId unique across the whole document, so id must differ from those of the
// module operations too.
Json::Value HostOperation(const char* id, const char* summary, const char* description,
                          Json::Value responses) {
  return Object({{"operationId", id},
                 {"summary", summary},
                 {"description", description},
                 {"tags", Array({kHostTag})},
                 {"responses", std::move(responses)}});
}

// Starts from the refusals that any request can meet (408, 421 and 431) and adds the one success.
// The result is a plain value that the caller may extend, as DeviceRoutes does with the ETag
// header and its own 500.
Json::Value ReadResponses(const char* description, const std::string& schema) {
  Json::Value responses = Refusals(false);
  responses["200"] = Response(description, SchemaRef(schema));
  return responses;
}

// The value of a response's headers member, keyed by header name.
Json::Value Tagged() {
  return Object({{"ETag", Object({{"description", "the tag of the state answered, for If-Match"},
                                  {"schema", Typed("string")}})}});
}

Json::Value DeviceRoutes() {
  Json::Value read = ReadResponses("the simulated device", "DeviceState");
  read["200"]["headers"] = Tagged();
  read["500"] = Response("The state file cannot be read.", SchemaRef("HostFailure"));
  Json::Value change = Refusals(true);
  // The shared 404 speaks of an unknown API or method, and a device replacement names neither.
  change.removeMember("404");
  // Copied after the ETag header was set above, so the PUT answer carries it as well. The next
  // line rewrites the description of this copy alone.
  change["200"] = read["200"];
  change["200"]["description"] = "the device as replaced";
  // Refusals(true) put in a reference to the 400 of a method call. Assigning replaces that
  // reference with a text for state files, and the same is done below for 413 and 500.
  change["400"] = Response(
      "The body is not a state file the host would load (the message names "
      "the member at fault); nothing changed.",
      SchemaRef("HostFailure"));
  change["412"] = Response("If-Match names no tag of the state now; nothing changed.",
                           SchemaRef("HostFailure"));
  // The divisions are integer ones, so a limit that is not a whole number of MiB is shown rounded
  // down: 1572864 bytes would read as 1 MiB.
  change["413"] = Response("The body is over " + std::to_string(kMaxDeviceBody / 1024 / 1024) +
                               " MiB, a state file's limit.",
                           SchemaRef("HostFailure"));
  change["500"] = Response("The state file cannot be written.", SchemaRef("HostFailure"));
  // Not among the shared refusals, so it exists for this operation only.
  change["503"] = Response("Another PUT /device is being taken in; try again (Retry-After: 1).",
                           SchemaRef("HostFailure"));
  Json::Value put = HostOperation(
      "putDevice", "Replaces the simulated device whole",
      "Checked as a hand-edited state file is. With If-Match, only while the state is one it "
      "names (strong comparison); * or none replaces it whatever it holds.",
      change);
  // Parameters and body are added afterwards, because HostOperation covers only what the host's
  // operations have in common.
  put["parameters"] = Array({Object({{"name", "If-Match"},
                                     {"in", "header"},
                                     {"required", false},
                                     {"description", "the ETag of the state to replace"},
                                     {"schema", Typed("string")}})});
  put["requestBody"] =
      Object({{"required", true}, {"content", JsonContent(SchemaRef("DeviceState"))}});
  return Object({{"get", HostOperation("getDevice", "The simulated device",
                                       "The state file's JSON text, tagged.", read)},
                 {"put", put}});
}

Json::Value TraceSchema() {
  // anyOf also accepts a reply that fits both schemas, which oneOf would reject. All three members
  // are required, so a call that logs nothing still has an empty log array.
  return Closed(
      Object({{"reply", Object({{"anyOf", Array({SchemaRef("Reply"), SchemaRef("HostFailure")})}})},
              {"calls", StringArray("the platform calls of this call alone, each with its result")},
              {"log", StringArray("the lines sent to the system log, in order")}}),
      Array({"reply", "calls", "log"}));
}

Json::Value TraceRoute() {
  Json::Value responses = Refusals(true);
  // These four statuses come wrapped in a Trace, so 400, 404 and 500 lose the reference that
  // Refusals gave them. The remaining ones, 403, 408, 413, 415, 421 and 431, keep the plain host
  // failure as their body.
  for (const char* status : {"200", "400", "404", "500"}) {
    // The conversion to std::string makes this a comparison of text; two char pointers would be
    // compared by address.
    responses[status] = Response(
        std::string(status) == "200" ? "what POST /api answers, traced" : "a host failure, traced",
        SchemaRef("Trace"));
  }
  Json::Value post = HostOperation(
      "traceCall", "Calls a method as POST /api does, traced",
      "The console's form of a call: the same call and status as POST /api, answered with the "
      "platform calls and system-log lines of that call alone.",
      responses);
  post["requestBody"] = Object({{"required", true}, {"content", JsonContent(SchemaRef("Call"))}});
  return Object({{"post", post}});
}

}  // namespace

// The elements of an initializer_list are const, so each value is copied here even when the caller
// moved it into the list. A name given twice keeps its last value. With no arguments the result is
// {} and not null.
Json::Value Object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
  Json::Value object(Json::objectValue);
  for (const auto& [name, value] : members) object[name] = value;
  return object;
}

// Starting from an explicit array value makes an empty list come out as [] and not null.
Json::Value Array(std::initializer_list<Json::Value> items) {
  Json::Value array(Json::arrayValue);
  for (const Json::Value& item : items) array.append(item);
  return array;
}

Json::Value Ref(const std::string& where) { return Object({{"$ref", where}}); }
// SchemaRef("Trace") gives {"$ref": "#/components/schemas/Trace"}. Nothing checks that the schema
// exists.
Json::Value SchemaRef(const std::string& name) { return Ref(kSchemas + name); }
Json::Value Const(const Json::Value& value) { return Object({{"const", value}}); }
Json::Value Typed(const char* type) { return Object({{"type", type}}); }

Json::Value Closed(Json::Value properties, Json::Value required) {
  Json::Value object = Object(
      {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}});
  // An empty array or null leaves the member out altogether, which makes every property optional.
  if (!required.empty()) object["required"] = std::move(required);
  return object;
}

Json::Value JsonContent(Json::Value schema) {
  return Object({{"application/json", Object({{"schema", std::move(schema)}})}});
}

// Works on bytes, not characters, so a two-byte UTF-8 letter becomes "__". The spelled-out ranges
// keep the result independent of the locale, and of whether char is signed.
std::string ComponentName(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    if (!kept) c = '_';
  }
  return out;
}

// Maps each status to a reference, for example 408 to "#/components/responses/HostFailure408".
// Every call returns a new object, so a route may remove or replace entries without touching the
// others.
Json::Value Refusals(bool change) {
  Json::Value responses = Object();
  for (const char* status : {"408", "421", "431"})
    responses[status] = Ref(kResponses + ("HostFailure" + std::string(status)));
  if (!change) return responses;
  for (const char* status : {"400", "403", "404", "413", "415", "500"})
    responses[status] = Ref(kResponses + ("HostFailure" + std::string(status)));
  return responses;
}

Json::Value HostFailureResponses(const Catalog& catalog) {
  Json::Value responses = Object();
  for (const HostFailure& failure : HostFailures(catalog)) {
    Json::Value content = JsonContent(SchemaRef("HostFailure"));
    // The example is a complete body, with the message at error.message, the same place MessageOf
    // reads it from.
    content["application/json"]["example"] =
        Object({{"success", false}, {"error", Object({{"message", failure.message}})}});
    // The status is the key, so a second row with the same status would replace the first. Several
    // causes of one status therefore share a row, as those of 400 do.
    responses["HostFailure" + failure.status] =
        Object({{"description", failure.when}, {"content", content}});
  }
  return responses;
}

// Adds by assignment, so an entry already present under one of these names is overwritten, and
// those under other names stay.
void AddHostRoutes(Json::Value& paths, Json::Value& schemas) {
  schemas["Description"] = DescriptionSchema();
  schemas["Descriptions"] =
      Closed(Object({{"apis", Object({{"type", "array"}, {"items", SchemaRef("Description")}})}}),
             Array({"apis"}));
  schemas["DeviceState"] = DeviceStateSchema();
  // Describes the document by its outline only: three members are required and typed, and whatever
  // else it holds is accepted.
  schemas["OpenApiDocument"] = Object({{"type", "object"},
                                       {"description", "An OpenAPI 3.1 document"},
                                       {"required", Array({"openapi", "info", "paths"})},
                                       {"properties", Object({{"openapi", Typed("string")},
                                                              {"info", Typed("object")},
                                                              {"paths", Typed("object")}})},
                                       {"additionalProperties", true}});
  schemas["Trace"] = TraceSchema();
  paths["/api/trace"] = TraceRoute();
  paths["/device"] = DeviceRoutes();
  paths["/api/description.json"] = Object(
      {{"get", HostOperation("describeApis", "The description of every API served that has one",
                             "Each holding only the methods its table serves.",
                             ReadResponses("the descriptions", "Descriptions"))}});
  paths["/api/openapi.json"] =
      Object({{"get", HostOperation("openApiDocument", "This document",
                                    "Made from the tables and descriptions of the APIs served.",
                                    ReadResponses("this document", "OpenApiDocument"))}});
}

}  // namespace host::openapi

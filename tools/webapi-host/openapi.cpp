/*
 * Builds the OpenAPI document of the served methods from the catalog's rows and descriptions.
 * OpenApiDocument walks the rows once, and for each one Builder adds a tag, component schemas and
 * a path, collecting references to the call and reply schemas as it goes. After the loop these
 * references become the Call and Reply components that POST /api names, and the host's own routes
 * are added. A method without a description still gets its path, with schemas that accept any
 * parameters and a general reply.
 */
#include "openapi.h"

#include <string>
#include <utility>

#include "listing.h"
#include "method_path.h"
#include "module.h"
#include "openapi_parts.h"
#include "ovs_version.h"
#include "sim/json.h"

namespace host {
namespace {

using openapi::Array;
using openapi::Closed;
using openapi::Const;
using openapi::JsonContent;
using openapi::Object;
using openapi::SchemaRef;
using openapi::Typed;

// The tag of POST /api, which calls every API's methods.
const char kEnvelopeTag[] = "envelope";

// The constant true is what tells a success from the errors in the oneOf that ReplySchema builds.
Json::Value SuccessSchema(const Json::Value& data) {
  return Closed(Object({{"success", Const(true)}, {"data", data}}), Array({"success", "data"}));
}

// The code is a constant, so each error of a method has a schema of its own: of two errors with
// codes 101 and 102, a reply with code 101 matches only the first.
Json::Value ErrorSchema(int code, const Json::Value& data) {
  return Closed(Object({{"success", Const(false)},
                        {"error", Closed(Object({{"code", Const(code)}, {"data", data}}),
                                         Array({"code", "data"}))}}),
                Array({"success", "error"}));
}

// Any reply of the module: what a method without a description may answer.
Json::Value AnyReplySchema() {
  // Only success is required at the top, since data and error each belong to one kind of reply.
  return Object(
      {{"type", "object"},
       {"description", "a reply of a method that has no description"},
       {"properties",
        Object({{"success", Typed("boolean")},
                {"data", Object()},
                {"error",
                 Object({{"type", "object"},
                         {"properties", Object({{"code", Typed("integer")}, {"data", Object()}})},
                         {"required", Array({"code", "data"})}})}})},
       {"required", Array({"success"})}});
}

// Tells whether a call can do without parameters: a schema with no "required" list, or an empty
// one, leaves them optional. params must be an object, which ParamsSchema ensures, because looking
// up a member of another kind of value is an error in JsonCpp.
bool RequiresParams(const Json::Value& params) {
  return params["required"].isArray() && !params["required"].empty();
}

// Falls back to a schema for any object both when there is no description and when the
// description's params is not an object.
Json::Value ParamsSchema(const Json::Value* described) {
  if (described != nullptr && (*described)["params"].isObject()) return (*described)["params"];
  return Object({{"type", "object"}, {"description", "any parameters"}});
}

// The envelope's body for one method: the API and the method named, and its params.
Json::Value CallSchema(const KIVO::APITableEntry& row, const Json::Value& params) {
  // params may be left out of the envelope exactly when its schema requires no member, the same
  // rule AddMethod uses for the body of the method's own path.
  Json::Value required = Array({"api", "method"});
  if (RequiresParams(params)) required.append("params");
  Json::Value schema =
      Closed(Object({{"api", Const(row.api)}, {"method", Const(row.method)}, {"params", params}}),
             required);
  schema["title"] = CallName(row);
  return schema;
}

// What an example needs, said for a reader of the document.
std::string Needs(const Json::Value& needs) {
  // An example without "needs" passes null here: it has no device member and no faults to loop
  // over, so the text says that nothing is needed. With a device and a fault, the two sentences
  // are joined by a space.
  std::string text;
  if (needs.isMember("device")) {
    text += "Needs the device " + sim::json::Compact(needs["device"]) +
            " (PUT /device; members left out are empty).";
  }
  for (const Json::Value& fault : needs["faults"])
    text +=
        (text.empty() ? "" : " ") + ("Needs webapi-host serve --fault " + fault.asString() + ".");
  return text.empty() ? "Needs nothing: any device gives it." : text;
}

// The document being built: its components, its paths, and the alternatives of POST /api.
struct Builder {
  Json::Value schemas = Object();
  Json::Value paths = Object();
  Json::Value tags = Json::Value(Json::arrayValue);
  // Made arrays from the start, since a default Json::Value is null and a catalog without rows
  // would leave null in oneOf and anyOf.
  Json::Value calls = Json::Value(Json::arrayValue);
  Json::Value replies = Json::Value(Json::arrayValue);

  // Called once for each row, so an API with five methods asks for its tag five times; the first
  // call adds it and later ones change nothing, not even the description.
  void Tag(const std::string& name, const std::string& description) {
    for (const Json::Value& tag : tags) {
      if (tag["name"] == name) return;
    }
    tags.append(Object({{"name", name}, {"description", description}}));
  }

  // The reply's schema: oneOf the success and each error, for a method with a description.
  Json::Value ReplySchema(const std::string& key, const std::string& name,
                          const Json::Value* described) {
    // Without a description the possible results and errors are unknown, so there are no
    // alternatives to list.
    if (described == nullptr) return AnyReplySchema();
    Json::Value alternatives(Json::arrayValue);
    Json::Value success = SuccessSchema((*described)["result"]);
    success["title"] = name + " success";
    schemas[key + ".success"] = success;
    alternatives.append(SchemaRef(key + ".success"));
    const Json::Value& errors = (*described)["errors"];
    // The members of errors are named by their codes as text, while a reply carries the code as a
    // number, hence std::stoi. A name that does not start with a number makes it throw, and no
    // document is built. Each error becomes a component whose name ends in its code, such as
    // ".error.101".
    for (const std::string& code : errors.getMemberNames()) {
      Json::Value error = ErrorSchema(std::stoi(code), errors[code]["data"]);
      std::string title = name + " error ";
      error["title"] = title.append(code);
      error["description"] = errors[code]["meaning"];
      std::string component = key + ".error.";
      component += code;
      schemas[component] = error;
      alternatives.append(SchemaRef(component));
    }
    return Object({{"title", name + " reply"}, {"oneOf", alternatives}});
  }

  // Adds everything the document says about one method; described is null when it has no
  // description. The component names and the operationId all rest on key, so it has to differ from
  // one method to the next: an equal key would replace the earlier method's schemas.
  void AddMethod(const KIVO::APITableEntry& row, const Json::Value* described) {
    const std::string name = CallName(row);
    const std::string key = openapi::ComponentName(name);
    const Json::Value params = ParamsSchema(described);
    schemas[key + ".params"] = params;
    schemas[key + ".call"] = CallSchema(row, params);
    calls.append(SchemaRef(key + ".call"));
    schemas[key + ".reply"] = ReplySchema(key, name, described);
    replies.append(SchemaRef(key + ".reply"));

    Json::Value request = JsonContent(SchemaRef(key + ".params"));
    Json::Value reply = JsonContent(SchemaRef(key + ".reply"));
    // Has to come before the operation is put together below, since request and reply are copied
    // into it and later changes to them would not show.
    if (described != nullptr) AddExamples(*described, request, reply);
    Json::Value responses = openapi::Refusals(true);
    responses["200"] = Object(
        {{"description", "The module's reply, success or error alike."}, {"content", reply}});
    // requestBody is marked as required only when some parameter is, so a method whose parameters
    // are all optional can be called without a body.
    Json::Value operation = Object(
        {{"operationId", key},
         {"summary", described != nullptr ? (*described)["summary"] : Json::Value("Calls " + name)},
         {"tags", Array({row.api})},
         {"requestBody", Object({{"required", RequiresParams(params)}, {"content", request}})},
         {"responses", responses}});
    if (described != nullptr) operation["description"] = (*described)["description"];
    paths[MethodPath(row.api, row.method)] = Object({{"post", operation}});
  }

  // Each example as a request's and a reply's of the same key, so that a tool pairs them; the
  // invalid calls as replies alone, since their params are what the schema refuses.
  static void AddExamples(const Json::Value& described, Json::Value& request, Json::Value& reply) {
    // The assignment yields the stored member itself, so what is added through asked and answered
    // lands in request and reply.
    Json::Value& asked = request["application/json"]["examples"] = Object();
    Json::Value& answered = reply["application/json"]["examples"] = Object();
    for (const char* member : {"examples", "invalid_calls"}) {
      int number = 0;
      for (const Json::Value& example : described[member]) {
        // Keys in the examples' order, since a document's members have none: the calls first.
        ++number;
        // JsonCpp keeps an object's members sorted by name, so the number is padded to two digits:
        // "02-" comes before "10-", where "2-" would come after it. This holds up to 99 examples.
        // "invalid-" sorts after the digits, which puts the invalid calls last.
        const std::string key = (std::string(member) == "examples" ? "" : "invalid-") +
                                std::to_string(number / 10) + std::to_string(number % 10) + "-" +
                                openapi::ComponentName(example["name"].asString());
        const std::string summary = (std::string(member) == "examples" ? "" : "invalid call: ") +
                                    example["name"].asString();
        const std::string needs = Needs(example["needs"]);
        if (std::string(member) == "examples") {
          // An example that gives no params is shown with {}, not null.
          asked[key] = Object({{"summary", summary},
                               {"description", needs},
                               {"value", example.get("params", Json::objectValue)}});
        }
        answered[key] =
            Object({{"summary", summary}, {"description", needs}, {"value", example["reply"]}});
      }
    }
  }
};

// The schema of the reply to GET /api, to be kept in step with what Listing returns. A method's
// summary is not among the required members, since an API without a description has none to give.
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

// Refers to Call and Reply by name only; OpenApiDocument has to define both among the schemas, or
// the references lead nowhere.
Json::Value ApiRoute() {
  Json::Value listed = openapi::Refusals(false);
  listed["200"] = Object({{"description", "the APIs served with their methods"},
                          {"content", JsonContent(ListingSchema())}});
  Json::Value called = openapi::Refusals(true);
  called["200"] = Object({{"description", "The module's reply, success or error alike."},
                          {"content", JsonContent(SchemaRef("Reply"))}});
  return Object(
      {{"get", Object({{"operationId", "listApis"},
                       {"summary", "The APIs served with their methods"},
                       {"tags", Array({openapi::kHostTag})},
                       {"responses", listed}})},
       {"post",
        Object({{"operationId", "call"},
                {"summary", "Calls any method, named in the body"},
                {"description",
                 "The envelope form of every method's own path: the body names the API and the "
                 "method and carries its params (optional: {} by default), and the answer is "
                 "what POST /api/API/METHOD answers for the same call."},
                {"tags", Array({kEnvelopeTag})},
                {"requestBody",
                 Object({{"required", true}, {"content", JsonContent(SchemaRef("Call"))}})},
                {"responses", called}})}});
}

std::string Title(const Catalog& catalog) {
  std::string apis;
  // Held in a local because the loop walks a reference into it, which has to stay valid until the
  // last API.
  const Json::Value listing = Listing(catalog);
  for (const Json::Value& api : listing["apis"])
    apis += (apis.empty() ? "" : ", ") + api["api"].asString();
  return "webapi-host: " + (apis.empty() ? std::string("no API") : apis);
}

// The description puts the server's behaviour into prose, so a change to its statuses or to its
// Origin rule needs a change here too.
Json::Value Info(const Catalog& catalog) {
  return Object(
      {{"title", Title(catalog)},
       {"version", OVS_VERSION},
       {"license", Object({{"name", "MIT"}, {"identifier", "MIT"}})},
       {"description",
        "The web APIs that webapi-host serve answers, from their modules' tables and "
        "descriptions: each method at POST /api/API/METHOD with its params as the body. Every "
        "reply of a module is status 200; the host's own failures have their own status and "
        "{\"success\": false, \"error\": {\"message\": TEXT}} (and 405 with Allow for a method "
        "not served at a path). Only this machine's own clients are served: a request with "
        "another site's Origin is refused (403) and there is no CORS, so the try-it of a tool "
        "served from another origin is refused by design; use curl or the console at /."}});
}

}  // namespace

Json::Value OpenApiDocument(const Catalog& catalog) {
  Builder built;
  for (const KIVO::APITableEntry& row : catalog.Rows()) {
    // Stays null when no description names the API. The loop does not stop at a match, so if
    // several descriptions name it, the last one gives the tag's text.
    const Json::Value* doc = nullptr;
    for (const Json::Value& candidate : catalog.Descriptions()) {
      if (candidate["api"] == row.api) doc = &candidate;
    }
    built.Tag(row.api, doc != nullptr ? (*doc)["summary"].asString()
                                      : std::string("a module's API without a description"));
    built.AddMethod(row, catalog.MethodDescription(row.api, row.method));
  }
  built.Tag(kEnvelopeTag, "Every API's methods, each call named in the body.");
  built.Tag(openapi::kHostTag,
            "The development host's own routes, apart from the modules' APIs: the listing, the "
            "documents, the console's traced calls and the simulated device.");
  // Set after the loop, when calls is complete, because the array is copied here. oneOf fits since
  // each alternative fixes its own API and method, so a body matches at most one of them.
  built.schemas["Call"] = Object({{"oneOf", built.calls}});
  // anyOf rather than oneOf, because replies do not name their method: {"success": true, "data":
  // {}} may fit the schemas of several methods, and oneOf would then refuse it.
  built.schemas["Reply"] = Object({{"anyOf", built.replies}});
  // Differs from a module's error in what error holds: a message here, a code and data in
  // ErrorSchema.
  built.schemas["HostFailure"] = Closed(
      Object({{"success", Const(false)},
              {"error", Closed(Object({{"message", Typed("string")}}), Array({"message"}))}}),
      Array({"success", "error"}));
  built.paths["/api"] = ApiRoute();
  // Adds to the paths and schemas built so far, so it has to run before they are copied into the
  // document below.
  openapi::AddHostRoutes(built.paths, built.schemas);
  // A relative URL is resolved against the address the document was fetched from, so it holds for
  // whatever --listen was given.
  const Json::Value server = Object(
      {{"url", "/"},
       {"description", "the webapi-host serve that answers this document, at its --listen"}});
  // The empty security list declares that no request needs credentials.
  return Object({{"openapi", "3.1.0"},
                 {"info", Info(catalog)},
                 {"servers", Array({server})},
                 {"security", Json::Value(Json::arrayValue)},
                 {"tags", built.tags},
                 {"paths", built.paths},
                 {"components", Object({{"schemas", built.schemas},
                                        {"responses", openapi::HostFailureResponses(catalog)}})}});
}

}  // namespace host

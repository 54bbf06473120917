#include "api_routes.h"

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "call.h"
#include "call_envelope.h"
#include "call_request.h"
#include "host_error.h"
#include "listing.h"
#include "method_path.h"
#include "openapi.h"
#include "reply.h"
#include "sim/device.h"
#include "sim/json.h"

namespace host {
namespace {

const char kDescriptionPath[] = "/api/description.json";
const char kOpenApiPath[] = "/api/openapi.json";

// text as an answer of 200 whose body every request shares: rendered once, as what it renders
// does not change while the server runs.
std::function<HttpAnswer(RouteRequest&)> Fixed(std::string text) {
  HttpAnswer answer = JsonAnswer(200, std::move(text));
  answer.shared_body = std::make_shared<const std::string>(std::move(answer.body));
  answer.body.clear();
  return [answer = std::move(answer)](RouteRequest&) { return answer; };
}

std::string ListingText(const Catalog& catalog) {
  Json::Value reply(Json::objectValue);
  reply["success"] = true;
  reply["data"] = Listing(catalog);
  return RenderReply(reply);
}

// {"apis": [DESCRIPTION, ...]}: every description loaded, in the order of the listing.
std::string DescriptionsText(const Catalog& catalog) {
  Json::Value body(Json::objectValue);
  Json::Value& apis = body["apis"] = Json::Value(Json::arrayValue);
  for (const Json::Value& doc : catalog.Descriptions()) apis.append(doc);
  return sim::json::Compact(body, sim::json::Text::kAscii);
}

// The device's state when it needs no file I/O; null too when the file cannot even be
// examined, so that the call meets the failure where every call does, and reports it so.
std::shared_ptr<const sim::DeviceState> CommittedStateIfCurrent() {
  try {
    return sim::CommittedStateIfCurrent();
  } catch (const sim::StateError&) {
    return nullptr;
  }
}

HttpAnswer InvokeAnswer(const Catalog& catalog, const KIVO::APITableEntry& row, Json::Value params,
                        const Redactor& redact) {
  try {
    KIVO::APIResponse response;
    sim::CallScope scope;
    if (catalog.ReadsOnly(row)) scope.RefuseChanges();
    Invoke(row, std::move(params), catalog.ModuleOf(row), response);
    return JsonAnswer(200, RenderReply(response.Reply()));
  } catch (const HostError& e) {
    return Failure(500, redact(e.what()));
  }
}

// How a route reads the call a request makes; throws HostError saying what is wrong with it.
using CallReader = CallRequest (*)(const RouteRequest& request);

// POST /api: the body names the API and the method and holds the params.
CallRequest EnvelopeCall(const RouteRequest& request) { return ReadCallRequest(request.body); }

// POST /api/API/METHOD: the path names them, and the body is the params, none when empty.
CallRequest MethodCall(const RouteRequest& request) {
  NamedCall named = CallNamedBy(request.path.substr(std::strlen(kMethodPaths)));
  CallRequest call{std::move(named.api), std::move(named.method), Json::Value(Json::objectValue)};
  if (!request.body.empty()) call.params = ParseObject(request.body, "the request body");
  return call;
}

// Each kind of host failure has its own status: the body, the lookup.
FoundCall FindCallRead(const Catalog& catalog, const Redactor& redact, CallReader read,
                       RouteRequest& request) {
  CallRequest call;
  try {
    call = read(request);
  } catch (const HostError& e) {
    return {nullptr, {}, Failure(400, e.what())};
  }
  request.call.assign(call.api).append(1, '.').append(call.method);
  try {
    return {&catalog.Find(call.api, call.method), std::move(call.params), std::nullopt};
  } catch (const HostError& e) {
    return {nullptr, {}, Failure(404, redact(e.what()))};
  }
}

// A call described as only reading runs at once on a state that needs no file I/O, when
// at_once; any other is handed back as work that may block, run by runner when there is one.
Dispatched PrepareCall(const Catalog& catalog, const Redactor& redact, bool at_once,
                       const CallRunner* runner, CallReader read, RouteRequest& request) {
  FoundCall call = FindCallRead(catalog, redact, read, request);
  if (call.failure) return {std::move(call.failure)};
  const KIVO::APITableEntry* row = call.row;
  if (runner != nullptr && *runner) {
    return {std::nullopt, [runner, row, params = std::move(call.params)]() mutable {
              return (*runner)(*row, std::move(params), false);
            }};
  }
  if (at_once && catalog.ReadsOnly(*row)) {
    if (std::shared_ptr<const sim::DeviceState> state = CommittedStateIfCurrent()) {
      const sim::CallScope scope(std::move(state));
      return {InvokeAnswer(catalog, *row, std::move(call.params), redact)};
    }
  }
  return {std::nullopt, [&catalog, row, params = std::move(call.params), &redact]() mutable {
            return InvokeAnswer(catalog, *row, std::move(params), redact);
          }};
}

// What a call dispatched answers, once its work is run where it was not answered at once.
HttpAnswer Answered(Dispatched dispatched) {
  return dispatched.answer ? std::move(*dispatched.answer) : dispatched.work();
}

// The route of POST path: a call described as only reading on the network thread when it needs
// no file I/O, any other on the pool; every call the runner's when there is one.
Route CallRoute(const Catalog& catalog, const Redactor& redact, const CallRunner& runner,
                const char* path, CallReader read, bool below) {
  const auto call = [&catalog, &redact, &runner, read](RouteRequest& request) {
    return Answered(PrepareCall(catalog, redact, false, &runner, read, request));
  };
  const auto dispatch = [&catalog, &redact, &runner, read](RouteRequest& request) {
    return PrepareCall(catalog, redact, true, &runner, read, request);
  };
  return {"POST", path, Policy::kJsonChange, kMaxCallBody, call, nullptr, dispatch, below};
}

}  // namespace

FoundCall FindCall(const Catalog& catalog, const Redactor& redact, RouteRequest& request) {
  return FindCallRead(catalog, redact, EnvelopeCall, request);
}

HttpAnswer AnswerCall(const Catalog& catalog, const Redactor& redact, RouteRequest& request,
                      const CallRunner* runner) {
  return Answered(PrepareCall(catalog, redact, false, runner, EnvelopeCall, request));
}

std::vector<Route> ApiRoutes(const Catalog& catalog, const Redactor& redact,
                             const CallRunner& runner) {
  return {
      {"GET", kApiPath, Policy::kRead, kMaxCallBody, Fixed(ListingText(catalog))},
      CallRoute(catalog, redact, runner, kApiPath, EnvelopeCall, false),
      CallRoute(catalog, redact, runner, kMethodPaths, MethodCall, true),
      {"GET", kDescriptionPath, Policy::kRead, kMaxCallBody, Fixed(DescriptionsText(catalog))},
      {"GET", kOpenApiPath, Policy::kRead, kMaxCallBody,
       Fixed(sim::json::Compact(OpenApiDocument(catalog), sim::json::Text::kAscii))},
  };
}

}  // namespace host

#include "api_routes.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "openapi.h"
#include "sim/device.h"
#include "sim/json.h"

namespace host {
namespace {

const char kDescriptionPath[] = "/api/description.json";
const char kOpenApiPath[] = "/api/openapi.json";

HttpAnswer AnswerListing(const Catalog& catalog) {
  Json::Value reply(Json::objectValue);
  reply["success"] = true;
  reply["data"] = Listing(catalog);
  return JsonAnswer(200, RenderReply(reply));
}

// {"apis": [DESCRIPTION, ...]}: every description loaded, in the order of the listing.
HttpAnswer AnswerDescriptions(const Catalog& catalog) {
  Json::Value body(Json::objectValue);
  Json::Value& apis = body["apis"] = Json::Value(Json::arrayValue);
  for (const Json::Value& doc : catalog.Descriptions()) apis.append(doc);
  return JsonAnswer(200, sim::json::Compact(body, sim::json::Text::kAscii));
}

// The calls that only read the device, of the module this host is built with; the rows of any
// other module may block, whatever their names.
class ReadCalls {
 public:
  explicit ReadCalls(const Catalog& catalog) {
    const std::string known = std::filesystem::path(OVS_DEFAULT_MODULE).filename().string();
    for (const KIVO::APITableEntry& row : catalog.Rows()) {
      const bool reads =
          std::strcmp(row.api, "KIVO.Core.Network.OVS") == 0 &&
          (std::strcmp(row.method, "get") == 0 || std::strcmp(row.method, "list") == 0 ||
           std::strcmp(row.method, "check") == 0);
      if (reads && std::filesystem::path(catalog.ModuleOf(row)).filename() == known)
        rows_.push_back(&row);
    }
  }
  bool Contains(const KIVO::APITableEntry& row) const {
    return std::find(rows_.begin(), rows_.end(), &row) != rows_.end();
  }

 private:
  std::vector<const KIVO::APITableEntry*> rows_;
};

// The device's state when it needs no file I/O; null too when the file cannot even be
// examined, so that the call meets the failure where every call does, and reports it so.
std::shared_ptr<const sim::DeviceState> CachedState() {
  try {
    return sim::CachedState();
  } catch (const sim::StateError&) {
    return nullptr;
  }
}

HttpAnswer InvokeAnswer(const Catalog& catalog, const KIVO::APITableEntry& row, Json::Value params,
                        const Redactor& redact) {
  try {
    KIVO::APIResponse response;
    Invoke(row, std::move(params), catalog.ModuleOf(row), response);
    return JsonAnswer(200, RenderReply(response.Reply()));
  } catch (const HostError& e) {
    return Failure(500, redact(e.what()));
  }
}

// A call that reads runs at once on a state that needs no file I/O (reads, when given, say
// which calls read); any other is handed back as work that may block, run by runner when
// there is one.
Dispatched PrepareCall(const Catalog& catalog, const Redactor& redact, const ReadCalls* reads,
                       const CallRunner* runner, RouteRequest& request) {
  FoundCall call = FindCall(catalog, redact, request);
  if (call.failure) return {std::move(call.failure)};
  const KIVO::APITableEntry* row = call.row;
  if (runner != nullptr && *runner) {
    return {std::nullopt, [runner, row, params = std::move(call.params)]() mutable {
              return (*runner)(*row, std::move(params), false);
            }};
  }
  if (reads != nullptr && reads->Contains(*row)) {
    if (std::shared_ptr<const sim::DeviceState> state = CachedState()) {
      const sim::CallScope scope(std::move(state));
      return {InvokeAnswer(catalog, *row, std::move(call.params), redact)};
    }
  }
  return {std::nullopt, [&catalog, row, params = std::move(call.params), &redact]() mutable {
            return InvokeAnswer(catalog, *row, std::move(params), redact);
          }};
}

}  // namespace

// Each kind of host failure has its own status: the body, the lookup.
FoundCall FindCall(const Catalog& catalog, const Redactor& redact, RouteRequest& request) {
  CallRequest call;
  try {
    call = ParseCallRequest(request.body);
  } catch (const HostError& e) {
    return {nullptr, {}, Failure(400, e.what())};
  }
  request.call = call.api + "." + call.method;
  try {
    return {&catalog.Find(call.api, call.method), std::move(call.params), std::nullopt};
  } catch (const HostError& e) {
    return {nullptr, {}, Failure(404, redact(e.what()))};
  }
}

HttpAnswer AnswerCall(const Catalog& catalog, const Redactor& redact, RouteRequest& request,
                      const CallRunner* runner) {
  Dispatched dispatched = PrepareCall(catalog, redact, nullptr, runner, request);
  return dispatched.answer ? std::move(*dispatched.answer) : dispatched.work();
}

std::vector<Route> ApiRoutes(const Catalog& catalog, const Redactor& redact,
                             const CallRunner& runner) {
  const auto dispatch = [&catalog, &redact, reads = ReadCalls(catalog),
                         &runner](RouteRequest& request) {
    return PrepareCall(catalog, redact, &reads, &runner, request);
  };
  const auto call = [&catalog, &redact, &runner](RouteRequest& request) {
    return AnswerCall(catalog, redact, request, &runner);
  };
  return {
      {"GET", kApiPath, Policy::kRead, kMaxCallBody,
       [&catalog](RouteRequest&) { return AnswerListing(catalog); }},
      {"POST", kApiPath, Policy::kJsonChange, kMaxCallBody, call, nullptr, dispatch},
      {"GET", kDescriptionPath, Policy::kRead, kMaxCallBody,
       [&catalog](RouteRequest&) { return AnswerDescriptions(catalog); }},
      {"GET", kOpenApiPath, Policy::kRead, kMaxCallBody,
       [openapi =
            JsonAnswer(200, sim::json::Compact(OpenApiDocument(catalog), sim::json::Text::kAscii))](
           RouteRequest&) { return openapi; }},
  };
}

}  // namespace host

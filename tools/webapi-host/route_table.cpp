#include "route_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "access_log.h"
#include "openapi.h"
#include "routes.h"
#include "sim/device.h"
#include "sim/json.h"

namespace host {
namespace {

const char kApiPath[] = "/api";
const char kDescriptionPath[] = "/api/description.json";
const char kOpenApiPath[] = "/api/openapi.json";

HttpAnswer JsonAnswer(int status, const std::string& text) {
  HttpAnswer answer;
  answer.status = status;
  answer.body = text + "\n";
  return answer;
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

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

HttpAnswer InvokeAnswer(const Catalog& catalog, const KIVO::APITableEntry& row,
                        const Json::Value& params, const Redactor& redact) {
  try {
    return JsonAnswer(200, RenderReply(Invoke(row, params, catalog.ModuleOf(row))));
  } catch (const HostError& e) {
    return Failure(500, redact(e.what()));
  }
}

// Each kind of host failure has its own status: the body, the lookup, the call. A call that
// reads runs at once on a state that needs no file I/O (reads, when given, say which calls
// read); any other is handed back as work that may block.
Dispatched PrepareCall(const Catalog& catalog, const Redactor& redact, const ReadCalls* reads,
                       RouteRequest& request) {
  CallRequest call;
  try {
    call = ParseCallRequest(request.body);
  } catch (const HostError& e) {
    return {Failure(400, e.what())};
  }
  request.call = call.api + "." + call.method;
  const KIVO::APITableEntry* row = nullptr;
  try {
    row = &catalog.Find(call.api, call.method);
  } catch (const HostError& e) {
    return {Failure(404, redact(e.what()))};
  }
  if (reads != nullptr && reads->Contains(*row)) {
    if (std::shared_ptr<const sim::DeviceState> state = CachedState()) {
      const sim::CallScope scope(std::move(state));
      return {InvokeAnswer(catalog, *row, call.params, redact)};
    }
  }
  return {std::nullopt, [&catalog, row, params = std::move(call.params), &redact] {
            return InvokeAnswer(catalog, *row, params, redact);
          }};
}

HttpAnswer AnswerCall(const Catalog& catalog, const Redactor& redact, RouteRequest& request) {
  Dispatched dispatched = PrepareCall(catalog, redact, nullptr, request);
  return dispatched.answer ? std::move(*dispatched.answer) : dispatched.work();
}

std::string PathOf(const std::string& target) { return target.substr(0, target.find('?')); }

// The media type of a Content-Type value, without its parameters and the spaces around it.
std::string MediaType(const std::string& value) {
  const std::string type = value.substr(0, value.find(';'));
  const std::size_t first = type.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return type.substr(first, type.find_last_not_of(" \t") - first + 1);
}

// The address of a Host header and its port ("" when it has none).
std::pair<std::string, std::string> SplitHost(const std::string& host) {
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string::npos) return {"", ""};
    const std::string rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return {"", ""};
    return {host.substr(1, close - 1), rest.empty() ? "" : rest.substr(1)};
  }
  const std::size_t colon = host.rfind(':');
  if (colon == std::string::npos) return {host, ""};
  return {host.substr(0, colon), host.substr(colon + 1)};
}

bool SameAddress(const std::string& named, const Endpoint& local) {
  in6_addr a{};
  in6_addr b{};
  const int family = local.ipv6 ? AF_INET6 : AF_INET;
  return inet_pton(family, named.c_str(), &a) == 1 &&
         inet_pton(family, local.address.c_str(), &b) == 1 && std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

HttpAnswer Failure(int status, const std::string& message) {
  return JsonAnswer(status, RenderHostError(message));
}

std::string Redactor::operator()(std::string message) const {
  for (const std::string& path : paths_) {
    const std::string name = std::filesystem::path(path).filename().string();
    for (std::size_t at = message.find(path); at != std::string::npos;
         at = message.find(path, at + name.size())) {
      message.replace(at, path.size(), name);
    }
  }
  return message;
}

std::vector<Route> ServedRoutes(const Catalog& catalog, const Redactor& redact) {
  const auto call = [&catalog, &redact](RouteRequest& request) {
    return AnswerCall(catalog, redact, request);
  };
  const auto dispatch = [&catalog, &redact, reads = ReadCalls(catalog)](RouteRequest& request) {
    return PrepareCall(catalog, redact, &reads, request);
  };
  std::vector<Route> routes = {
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
  for (Route& route : ConsoleRoutes(call, redact)) routes.push_back(std::move(route));
  return routes;
}

std::shared_ptr<void> Slots::Take() {
  for (std::size_t taken = taken_; taken < limit_;) {
    if (taken_.compare_exchange_weak(taken, taken + 1))
      return {this, [](void* slots) { --static_cast<Slots*>(slots)->taken_; }};
  }
  return nullptr;
}

RouteTable::RouteTable(std::vector<Route> routes) : routes_(std::move(routes)) {}

const Route* RouteTable::Find(const std::string& method, const std::string& target,
                              HttpAnswer& refusal) const {
  const std::string path = PathOf(target);
  const std::string wanted = method == "HEAD" ? "GET" : method;
  std::string allowed;
  for (const Route& route : routes_) {
    if (path != route.path) continue;
    if (wanted == route.method) return &route;
    allowed += (allowed.empty() ? "" : ", ") + std::string(route.method);
  }
  if (allowed.empty()) {
    refusal =
        Failure(404, "nothing is served at " + LogField(path) + "; the API is at " + kApiPath);
  } else {
    refusal =
        Failure(405, LogField(method) + " is not served at " + path + ", which takes " + allowed);
    refusal.headers.emplace_back("Allow", allowed);
  }
  return nullptr;
}

Target SplitTarget(const std::string& target) {
  const std::string scheme = "http://";
  if (target.size() < scheme.size() || !SameText(target.substr(0, scheme.size()), scheme))
    return {target, std::nullopt};
  const std::size_t end = target.find_first_of("/?#", scheme.size());
  const std::string rest = end == std::string::npos ? "" : target.substr(end);
  return {rest.empty() || rest.front() != '/' ? "/" + rest : rest,
          target.substr(scheme.size(), end - scheme.size())};
}

bool HostAccepted(const std::string& host, const Endpoint& local) {
  const auto [address, port] = SplitHost(host);
  const std::string served_port = std::to_string(local.port);
  if (local.loopback && SameText(address, "localhost")) return port.empty() || port == served_port;
  // Without a port, a Host names HTTP's own port.
  const bool port_matches = port.empty() ? local.port == 80 : port == served_port;
  return port_matches && SameAddress(address, local);
}

std::optional<HttpAnswer> PolicyRefusal(Policy policy, const RequestOrigin& request) {
  if (policy == Policy::kRead) return std::nullopt;
  if (request.origin && !SameText(*request.origin, "http://" + request.host)) {
    return Failure(403, "requests from " + LogField(*request.origin) +
                            " are refused: only pages served from http://" +
                            LogField(request.host) + " may change the device");
  }
  if (!request.content_type || !SameText(MediaType(*request.content_type), "application/json")) {
    return Failure(415, "the request body must be sent as Content-Type: application/json");
  }
  return std::nullopt;
}

}  // namespace host

/*
 * Finds the route for a request and builds the JSON answers for those turned away. Find scans the
 * rows in two passes, exact paths before prefixes, and on failure fills the caller's refusal with
 * a 404 or 405 made through Failure and JsonAnswer. Beside it stand the checks of Host, Origin and
 * Content-Type, the splitting of targets, the shortening of paths in messages and the counting of
 * slots. The routes do not change after construction; the count in Slots does, by atomic steps.
 */
#include "route_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstring>
#include <filesystem>
#include <utility>

#include "access_log.h"
#include "reply.h"

namespace host {
namespace {

bool SameText(std::string_view a, std::string_view b) {
  // The size test comes first so that strncasecmp never reads past either view, as neither needs a
  // terminating zero.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The media type of a Content-Type value, without its parameters and the spaces around it.
std::string_view MediaType(std::string_view value) {
  // "Application/JSON ; charset=utf-8" yields "Application/JSON"; without a ';', find returns npos
  // and substr takes the whole value.
  const std::string_view type = value.substr(0, value.find(';'));
  const std::size_t first = type.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  return type.substr(first, type.find_last_not_of(" \t") - first + 1);
}

// The address of a Host header and its port ("" when it has none).
std::pair<std::string, std::string> SplitHost(const std::string& host) {
  // An IPv6 number has colons of its own, so its closing bracket, not the last colon, marks where
  // it ends: "[ADDRESS]:8080" gives ADDRESS and 8080.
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

bool Serves(const Route& route, const std::string& path) {
  // rfind from position 0 tests only the start, so a row for "/api/" with below set serves
  // "/api/X/get" and "/api/" itself, but not "/api".
  return route.below ? path.rfind(route.path, 0) == 0 : path == route.path;
}

}  // namespace

HttpAnswer JsonAnswer(int status, std::string text) {
  HttpAnswer answer;
  answer.status = status;
  answer.body = std::move(text);
  answer.body += '\n';
  return answer;
}

HttpAnswer Failure(int status, const std::string& message) {
  return JsonAnswer(status, RenderHostError(message));
}

HttpAnswer RetryLater(const std::string& message) {
  HttpAnswer answer = Failure(503, message);
  answer.headers.emplace_back("Retry-After", "1");
  return answer;
}

std::string Redactor::operator()(std::string message) const {
  for (const std::string& path : paths_) {
    const std::string name = std::filesystem::path(path).filename().string();
    // The search resumes after the inserted name, since a name equal to its path would otherwise
    // be found again endlessly.
    for (std::size_t at = message.find(path); at != std::string::npos;
         at = message.find(path, at + name.size())) {
      message.replace(at, path.size(), name);
    }
  }
  return message;
}

std::shared_ptr<void> Slots::Take() {
  // A failed exchange reloads taken, so the limit is tested against the current count before each
  // new attempt.
  for (std::size_t taken = taken_; taken < limit_;) {
    // The returned pointer owns no memory: its deleter gives the slot back when the last copy
    // goes, so this Slots must still exist then.
    if (taken_.compare_exchange_weak(taken, taken + 1))
      return {this, [](void* slots) { --static_cast<Slots*>(slots)->taken_; }};
  }
  return nullptr;
}

RouteTable::RouteTable(std::vector<Route> routes) : routes_(std::move(routes)) {}

const Route* RouteTable::Find(const std::string& method, const std::string& target,
                              HttpAnswer& refusal) const {
  const std::string path = PathOf(target);
  const std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
  // An exact row settles the matter even when only the method differs: if it takes just GET, a
  // POST gets 405 although a prefix row might take POST.
  for (const bool below : {false, true}) {
    bool served = false;
    for (const Route& route : routes_) {
      if (route.below != below || !Serves(route, path)) continue;
      // The pointer leads into routes_, so it is valid only while the table lives; refusal is left
      // untouched.
      if (wanted == route.method) return &route;
      served = true;
    }
    if (served) {
      refusal = NotServed(method, path, MethodsAt(path, below));
      return nullptr;
    }
  }
  refusal = Failure(404, "nothing is served at " + LogField(path) + "; the API is at " + kApiPath);
  return nullptr;
}

HttpAnswer RouteTable::NotServed(const std::string& method, const std::string& path,
                                 const std::string& allowed) {
  HttpAnswer refusal =
      Failure(405, LogField(method) + " is not served at " + path + ", which takes " + allowed);
  refusal.headers.emplace_back("Allow", allowed);
  return refusal;
}

std::string RouteTable::MethodsAt(const std::string& path, bool below) const {
  std::string allowed;
  for (const Route& route : routes_) {
    if (route.below == below && Serves(route, path))
      allowed += (allowed.empty() ? "" : ", ") + std::string(route.method);
  }
  return allowed;
}

std::string PathOf(const std::string& target) { return target.substr(0, target.find('?')); }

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
  // localhost is matched as text, without resolving it, and only for a loopback endpoint.
  if (local.loopback && SameText(address, "localhost")) return port.empty() || port == served_port;
  // Without a port, a Host names HTTP's own port.
  const bool port_matches = port.empty() ? local.port == 80 : port == served_port;
  return port_matches && SameAddress(address, local);
}

std::optional<HttpAnswer> PolicyRefusal(Policy policy, const PolicyFields& request) {
  if (policy == Policy::kRead) return std::nullopt;
  if (request.origin && !SameText(*request.origin, "http://" + std::string(request.host))) {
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

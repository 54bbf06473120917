/*
 * Decides from a request's header fields and the address of its connection whether to refuse it;
 * an empty optional means no objection. HostRefusal picks the named host and has ServedHost test
 * it, first against a string built once per endpoint, then by splitting it and comparing
 * addresses. PolicyRefusal belongs after it, because it measures Origin against the host already
 * admitted. Nothing here keeps state between requests.
 */
#include "request_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstring>
#include <utility>

#include "log_field.h"

namespace host {
namespace {

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The media type of a Content-Type value, without its parameters and the spaces around it.
std::string_view MediaType(std::string_view value) {
  const std::string_view type = value.substr(0, value.find(';'));
  const std::size_t first = type.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  return type.substr(first, type.find_last_not_of(" \t") - first + 1);
}

// The address of a Host header and its port ("" when it has none).
std::pair<std::string, std::string> SplitHost(const std::string& host) {
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    // An empty address fails to parse in SameAddress, so a malformed bracketed host ends up
    // refused.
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
  // Both are zeroed because an IPv4 parse fills only 4 of the 16 bytes that memcmp compares.
  // Comparing parsed bytes lets two spellings of one IPv6 address match.
  in6_addr a{};
  in6_addr b{};
  const int family = local.ipv6 ? AF_INET6 : AF_INET;
  return inet_pton(family, named.c_str(), &a) == 1 &&
         inet_pton(family, local.address.c_str(), &b) == 1 && std::memcmp(&a, &b, sizeof a) == 0;
}

bool HostAccepted(const std::string& host, const Endpoint& local) {
  const auto [address, port] = SplitHost(host);
  const std::string served_port = std::to_string(local.port);
  // With port 8080 served, a bare "localhost" passes but a bare numeric address does not, as it
  // would stand for port 80.
  if (local.loopback && SameText(address, "localhost")) return port.empty() || port == served_port;
  // Without a port, a Host names HTTP's own port.
  const bool port_matches = port.empty() ? local.port == 80 : port == served_port;
  return port_matches && SameAddress(address, local);
}

}  // namespace

// by_number_ is built from local_, not from the moved-from parameter, so local_ has to stay
// declared before it.
ServedHost::ServedHost(Endpoint local)
    : local_(std::move(local)),
      by_number_((local_.ipv6 ? "[" + local_.address + "]" : local_.address) + ":" +
                 std::to_string(local_.port)) {}

bool ServedHost::NamedBy(std::string_view host) const {
  return host == by_number_ || HostAccepted(std::string(host), local_);
}

std::string_view NamedHost(const HostFields& request) {
  return request.authority ? *request.authority : request.host.value_or("");
}

std::optional<HttpAnswer> HostRefusal(const HostFields& request, const ServedHost& served) {
  if (request.hosts > 1) return Failure(400, "the request has more than one Host header");
  // Required even when an absolute target's authority will be the one compared.
  if (!request.host) return Failure(400, "the request has no Host header");
  const std::string_view host = NamedHost(request);
  if (!served.NamedBy(host))
    return Failure(421, "this server does not answer for the host " + LogField(host));
  return std::nullopt;
}

std::optional<HttpAnswer> PolicyRefusal(Policy policy, const PolicyFields& request) {
  if (policy == Policy::kRead) return std::nullopt;
  // A request without an Origin passes this test; an https or "null" Origin never matches.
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

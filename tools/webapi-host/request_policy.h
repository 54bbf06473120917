// Whether a request is admitted, as pure functions of what its header says and of the address
// its connection came in on, apart from any HTTP library.
//
// The rule, in the order Admit (admission.h) applies it to a request's header, before its body
// is read:
//  1. Its framing (http_framing.h): a body whose end is in doubt is refused first, and the
//     connection closed, since nothing after it can be read for certain.
//  2. Its Host (HostRefusal): exactly one Host field (400), or an absolute target's authority
//     standing for it, naming the address the connection came in on (421). It comes before the
//     route is looked up, so that a page reached through another name (DNS rebinding) learns
//     nothing of what is served.
//  3. Its route (RouteTable::Find): 404 for a path that nothing is served at, 405 for a method
//     not served there.
//  4. The route's policy (PolicyRefusal): a change is refused for another site's Origin (403),
//     then for a body not sent as application/json (415).
//  5. Its size and the route's slots: 413 for a declared body over the route's limit, 503 when
//     every slot of the route is taken.
// A request refused this way is answered and its body is never given to a route.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "answer.h"
#include "endpoint.h"

namespace host {

// The refusals a route takes before its body is read.
enum class Policy {
  kRead,        // only the Host check that every request takes
  kJsonChange,  // a change: 403 for another site's Origin, 415 for a body not application/json
};

// The address a connection came in on, as its requests' Host may name it: by number with its
// port, or as localhost (with or without the port) when that address is a loopback one.
class ServedHost {
 public:
  ServedHost() = default;
  explicit ServedHost(Endpoint local);
  bool NamedBy(std::string_view host) const;

 private:
  Endpoint local_{};
  std::string by_number_;  // "ADDRESS:PORT" or "[ADDRESS]:PORT", the name most clients send
};

// What the Host check looks at in a request.
struct HostFields {
  std::size_t hosts = 0;                      // Host fields
  std::optional<std::string_view> host;       // the first Host field's value
  std::optional<std::string_view> authority;  // an absolute target's
};

// The host a request names: an absolute target's authority, which wins over the Host field
// (RFC 9112), or else that field's value.
std::string_view NamedHost(const HostFields& request);

// 400 for a request with no Host field or more than one, 421 for one naming another host.
std::optional<HttpAnswer> HostRefusal(const HostFields& request, const ServedHost& served);

// What a route's policy looks at in a request.
struct PolicyFields {
  std::optional<std::string_view> origin;
  std::optional<std::string_view> content_type;
  std::string_view host;  // as the Host check admitted it
};

// 403 or 415 when the route's policy refuses the request.
std::optional<HttpAnswer> PolicyRefusal(Policy policy, const PolicyFields& request);

}  // namespace host

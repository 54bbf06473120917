// Where the server listens, or the address a connection came in on.
#pragma once

#include <string>

namespace host {

// A numeric IPv4 or IPv6 address and a port (0 when listening: any free one).
struct Endpoint {
  std::string address;
  int port;
  bool ipv6;
  bool loopback;
};

}  // namespace host

// webapi-host serve: the host's calls over HTTP.
#pragma once

#include <string>

#include "host.h"

namespace host {

// Where to listen: a numeric IPv4 or IPv6 address and a port (0: any free one).
struct Endpoint {
  std::string address;
  int port;
  bool ipv6;
  bool loopback;
};

// ADDR:PORT or [ADDR]:PORT; throws UsageError when text is neither.
Endpoint ParseListen(const std::string& text);

// Serves the catalog's rows at http://ENDPOINT/api on the device kept in state_file until
// SIGINT or SIGTERM, logging each request to access_log (as AccessLog takes it); returns the
// exit status. Throws HostError when it cannot start.
int Serve(const Catalog& catalog, const std::string& state_file, const Endpoint& endpoint,
          const std::string& access_log);

}  // namespace host

// webapi-host serve as a process: where it listens, what it says at its start, and what it sets
// up around the server (serve.h): the file limit, the allocator's arenas, the stop signals and
// the log that the modules' lines are copied into.
#pragma once

#include <chrono>
#include <string>

#include "catalog.h"
#include "route_table.h"

namespace host {

// A call in a child process that runs this long is killed and answered 504.
constexpr std::chrono::seconds kDefaultCallTimeout{10};

// How serve runs the modules' calls: in this process (the default) or in child processes
// (isolate), recorded as fixtures in the folder record when it is not empty.
struct ServeSettings {
  std::string record;
  bool isolate = false;
  std::chrono::seconds call_timeout = kDefaultCallTimeout;
};

// ADDR:PORT or [ADDR]:PORT; throws UsageError when text is neither.
Endpoint ParseListen(const std::string& text);

// Serves the catalog's rows at http://ENDPOINT/api on the device kept in state_file until
// SIGINT or SIGTERM, logging each request to access_log (as AccessLog takes it); returns the
// exit status. Throws HostError when it cannot start.
int Serve(const Catalog& catalog, const std::string& state_file, const Endpoint& endpoint,
          const std::string& access_log, const ServeSettings& settings);

}  // namespace host

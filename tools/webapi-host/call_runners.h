// How serve runs the calls of POST /api and /api/trace when not in its own way (api_routes.h):
// recorded as fixtures (serve --record), or in child processes (serve --isolate).
#pragma once

#include <memory>
#include <string>

#include "access_log.h"
#include "api_routes.h"
#include "catalog.h"
#include "fixture.h"
#include "isolation.h"

namespace host {

// Each call run as the trace route runs it and recorded in folder.
CallRunner RecordingRunner(const Catalog& catalog, FixtureFolder& folder, const Redactor& redact);

// Each call run in a child of isolation, the lines it logged copied into log and, when
// recording is not null, recorded there. A call whose child dies is answered 502, one that runs
// past the timeout 504, either with a JSON error naming the module, the call and how the child
// ended, and the path of a fixture saved for it in crashes (with the state it saw), which
// replay runs again; without crashes, why none is saved: no_crashes.
struct CrashFolder {
  FixtureFolder* folder;
  std::string unusable;  // why there is none
};
CallRunner IsolatedRunner(const Catalog& catalog, Isolation& isolation, AccessLog& log,
                          FixtureFolder* recording, const CrashFolder& crashes);

}  // namespace host

// The console's history saved as a fixture file (fixture.h): POST /api/fixtures.
#pragma once

#include <string>

#include "catalog.h"
#include "fixture.h"
#include "route_table.h"

namespace host {

// Where the console's history is saved: folder, or why there is none.
struct ConsoleSaves {
  const Catalog& catalog;
  FixtureFolder* folder;
  std::string unusable;
};

// The body {"calls": [{"api", "method", "params", "state", "status", "reply", "calls", "log"},
// ...]}, the history's calls with the device each saw, saved as a new fixture file of the
// folder; answers {"fixture": PATH, "saved": N, "skipped": M}. A call the host did not answer
// 200 or 500, or without its state, is skipped; a body of the wrong shape is answered 400.
HttpAnswer SaveConsoleFixtures(const ConsoleSaves& saves, const std::string& body);

}  // namespace host

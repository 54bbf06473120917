// webapi-host replay: fixtures (fixture.h) run again, each on a new device made from the state
// it saw, their replies and traces compared with the recorded ones.
#pragma once

#include <chrono>
#include <string>

#include "catalog.h"

namespace host {

// Replays the fixtures of path (a fixture file, or a folder: each *.jsonl in it, in name order)
// with the catalog's modules, each in a child process that is killed past timeout. Prints a
// line per fixture, what differs for each that differs, and "N passed, M failed"; returns 0
// when every fixture passed, else 1.
int Replay(const std::string& path, const Catalog& catalog, std::chrono::seconds timeout);

}  // namespace host

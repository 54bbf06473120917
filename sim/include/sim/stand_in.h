// What the stand-in platform libraries use to reach the simulated device.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "sim/device.h"
#include "sim/faults.h"
#include "sim/json.h"

namespace sim {

// The state this call sees: its scope's, or else the committed one. The reference stays good
// for the scope, or outside one until this thread's next platform call.
const std::shared_ptr<const DeviceState>& StateOfCall();

// Throws std::runtime_error when function is set to fail.
void Enter(const char* function);

// Whether the current call is journaled: spares a stand-in describing a call nobody reads.
bool Journaling();
void Append(JournalEntry entry);
// Adds what describe() returns to the current call's journal, when it is journaled.
template <typename Describe>
void Record(Describe describe) {
  if (Journaling()) Append(describe());
}
// For a stand-in that calls other platform functions itself: journals the call when it starts,
// so that the calls it makes come after it, and gives its result once known (0: not journaled).
std::size_t Begin(JournalEntry entry);
void Finish(std::size_t entry, std::string result);

// Texts for journal entries, beside json::Quote for a string and json::Compact for a value.
std::string QuoteNames(const std::set<std::string>& names);
std::string QuoteInterfaces(const Interfaces& interfaces);

// Counts a string-list allocation; false when it is the one set to fail.
bool AllocationAllowed();
void ListFreed();

}  // namespace sim

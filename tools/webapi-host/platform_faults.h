// The platform's faults that webapi-host injects when asked (--fault NAME), so that a module's
// error paths can be seen by hand: each by name, with what it does, in one table.
#pragma once

#include <string>
#include <vector>

namespace host {

// Injects the faults named into every platform call of this process, from now until it ends
// (faults are not kept in the state file: another process does not see them). Throws
// UsageError for a name that is not a fault, naming those there are.
void InjectFaults(const std::vector<std::string>& names);

// A line "  NAME  WHAT IT DOES" per fault, for --help and describe.
std::string FaultList();

}  // namespace host

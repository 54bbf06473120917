/*
 * Keeps one table of platform faults and switches them on by name. InjectFaults finds each row
 * through Named and hands its function to the simulator, and FaultList prints the same rows. A new
 * row is thereby accepted, listed and named in the error text at once.
 */
#include "platform_faults.h"

#include "host_error.h"
#include "sim/faults.h"

namespace host {
namespace {

struct PlatformFault {
  const char* name;
  const char* what;
  void (*apply)(sim::Faults& faults);
};

const PlatformFault kFaults[] = {
    {"registry-refuses",
     "the OVS registry refuses every registration and withdrawal (set answers 4300)",
     [](sim::Faults& faults) { faults.register_result = -1; }},
    {"list-allocation-fails",
     "no string list can be allocated (check answers 4319 with TYPE alone)",
     [](sim::Faults& faults) { faults.fail_allocations = true; }},
};

const PlatformFault& Named(const std::string& name) {
  std::string names;
  for (const PlatformFault& fault : kFaults) {
    if (name == fault.name) return fault;
    names += (names.empty() ? "" : ", ") + std::string(fault.name);
  }
  throw UsageError("no fault \"" + name + "\": --fault takes " + names);
}

}  // namespace

void InjectFaults(const std::vector<std::string>& names) {
  // Names are handled in order, so faults ahead of an unknown name are already injected when the
  // exception leaves.
  for (const std::string& name : names) sim::InjectFaults(Named(name).apply);
}

std::string FaultList() {
  std::string list;
  for (const PlatformFault& fault : kFaults)
    list += "  " + std::string(fault.name) + "  " + fault.what + "\n";
  return list;
}

}  // namespace host

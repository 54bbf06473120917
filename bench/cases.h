// The cases the benchmarks and the probes run: for each method and size, a fixed device state
// and request, and two ways to answer: the module's entry function and the floor (floors.h).
#pragma once

#include <json/value.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/webapi.h"

namespace bench {

struct Method {
  const char* name;  // the case's, as the tables print it
  const char* row;   // the method the case calls
  KIVO::APIHandler floor;
  // What the size means: registered services (list; set-on-registry, whose if_list and each
  // other service hold kRegistrySetInterfaces elements), if_list elements (set), hard entries
  // (check); get has none.
  std::vector<int> sizes;
};

constexpr int kRegistrySetInterfaces = 16;

const std::vector<Method>& Methods();
const Method& FindMethod(const std::string& name);

// The module's entry function for the method, as its table gives it.
KIVO::APIHandler EntryFunction(const Method& method);

// Puts the simulated device into the case's fixed state (sim::Reset first, journal off).
void PrepareDevice(const Method& method, int size);
// The request's parameters for the case.
Json::Value Params(const Method& method, int size);
// The "if_list" of a set case on its own.
Json::Value InterfaceList(int size);

// Runs the module and the floor once each from the case's state with the journal on; returns
// what differs in the platform calls, the reply or the registry, or "" when nothing does.
std::string Disagreement(const Method& method, int size);
// Checks every case; writes what differs to errors and returns false when any case differs.
bool FloorsAgree(std::ostream& errors);

}  // namespace bench

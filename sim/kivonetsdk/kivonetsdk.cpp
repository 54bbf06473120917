// Stand-in network SDK: OVS masters and VLANs of the simulated device.
#include "platform/kivonetsdk.h"

#include <cstring>

#include "sim/stand_in.h"

namespace {

// The result that the faults set for name, or else fallback.
int ResultFor(const std::map<std::string, int>& results, const char* name, int fallback) {
  const auto found = results.find(name);
  return found != results.end() ? found->second : fallback;
}

}  // namespace

extern "C" {

int VANTNetOVSIfIsMaster(const char* ifname) {
  sim::Enter("VANTNetOVSIfIsMaster");
  const int result = ResultFor(sim::ActiveFaults()->master_results, ifname,
                               sim::StateOfCall()->masters.count(ifname) != 0 ? 1 : 0);
  sim::Record([&] {
    return sim::JournalEntry{"VANTNetOVSIfIsMaster", sim::json::Quote(ifname),
                             std::to_string(result)};
  });
  return result;
}

// The record is written byte for byte as the device lays it out, so that the caller's reading
// of it is tested, not assumed.
int VANTNetVlanGet(const char* ifname, VANTNetVlanInfo* info) {
  sim::Enter("VANTNetVlanGet");
  const sim::DeviceState& state = *sim::StateOfCall();
  const auto vlan = state.vlans.find(ifname);
  const bool known = vlan != state.vlans.end();
  const int result = ResultFor(sim::ActiveFaults()->vlan_results, ifname, known ? 1 : 0);
  const bool filled = known && result == 1;
  if (filled) std::memcpy(info, vlan->second.data(), sim::kVlanRecordSize);
  sim::Record([&] {
    return sim::JournalEntry{
        "VANTNetVlanGet", sim::json::Quote(ifname),
        std::to_string(result) +
            (filled ? ", lower " + sim::json::Quote(sim::LowerName(vlan->second)) : "")};
  });
  return result;
}
}

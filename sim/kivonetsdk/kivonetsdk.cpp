// Stand-in network SDK: OVS masters and VLANs of the simulated device.
#include "platform/kivonetsdk.h"

#include <cstring>

#include "sim/stand_in.h"

namespace {

// An answer set among the faults for name, or else fallback.
int Answer(const std::map<std::string, int>& answers, const char* name, int fallback) {
  const auto found = answers.find(name);
  return found != answers.end() ? found->second : fallback;
}

}  // namespace

extern "C" {

int VANTNetOVSIfIsMaster(const char* ifname) {
  sim::Enter("VANTNetOVSIfIsMaster");
  const int result = Answer(sim::ActiveFaults()->master_results, ifname,
                            sim::State()->masters.count(ifname) != 0 ? 1 : 0);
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
  const sim::DeviceState& state = *sim::State();
  const auto vlan = state.vlans.find(ifname);
  const bool known = vlan != state.vlans.end();
  const int result = Answer(sim::ActiveFaults()->vlan_results, ifname, known ? 1 : 0);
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

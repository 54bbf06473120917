// Stand-in network SDK: OVS masters and VLANs of the simulated device.
#include "platform/kivonetsdk.h"

#include <cstring>

#include "sim/device.h"

extern "C" {

int VANTNetOVSIfIsMaster(const char* ifname) {
  sim::Enter("VANTNetOVSIfIsMaster", ifname);
  int result = 0;
  sim::Read([&](const sim::Device& d) {
    const auto found = d.masters.find(ifname);
    if (found != d.masters.end()) result = found->second;
  });
  return result;
}

// The record is written byte for byte as the device lays it out, so that the caller's reading
// of it is tested, not assumed.
int VANTNetVlanGet(const char* ifname, VANTNetVlanInfo* info) {
  sim::Enter("VANTNetVlanGet", ifname);
  int result = 0;
  sim::Read([&](const sim::Device& d) {
    const auto found = d.vlans.find(ifname);
    if (found == d.vlans.end()) return;
    result = found->second.result;
    if (result == 1) std::memcpy(info, found->second.record.data(), sim::kVlanRecordSize);
  });
  return result;
}
}

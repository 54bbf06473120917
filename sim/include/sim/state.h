// The simulated device's state as a value: what the state file holds, and nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/platform.h"

namespace sim {

using VlanRecord = std::array<unsigned char, kVlanRecordSize>;

// A record as the network SDK fills it, the lower name cut to fit with its NUL.
VlanRecord MakeVlanRecord(std::uint32_t vlan_id, const std::string& lower_ifname);
// What a record holds: its VLAN id, and its lower name up to its NUL, of kMaxLowerName bytes
// at most (the last byte of the record is the NUL's).
std::uint32_t VlanId(const VlanRecord& record);
std::string LowerName(const VlanRecord& record);

// Interface name to mode, as the registry keeps a service's interfaces.
using Interfaces = std::map<std::string, std::string>;
// A feasibility entry; nullopt is an entry the string list gives back as null.
using Entry = std::optional<std::string>;
// Feasibility entries by item and check type.
using FeasibilityKey = std::pair<int, int>;

struct DeviceState {
  bool ovs_running = false;
  std::map<std::string, Interfaces> registry;
  // The network SDK answers 0 for Ethernet ports, as for names it does not know; 1 from
  // VANTNetOVSIfIsMaster for masters, and 1 from VANTNetVlanGet, with the record, for VLANs.
  std::set<std::string> ethernet_ports;
  std::set<std::string> masters;
  std::map<std::string, VlanRecord> vlans;
  std::map<FeasibilityKey, std::vector<Entry>> feasibility;
};

bool operator==(const DeviceState& a, const DeviceState& b);
bool operator!=(const DeviceState& a, const DeviceState& b);

}  // namespace sim

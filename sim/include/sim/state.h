// The simulated device's state as a value: what the state file holds, and nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/persistent_map.h"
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
// The registered services' interfaces by service name.
using Registry = PersistentMap<std::string, Interfaces>;
// A feasibility entry; nullopt is an entry the string list gives back as null.
using Entry = std::optional<std::string>;
// Feasibility entries by item and check type.
using FeasibilityKey = std::pair<int, int>;
using Feasibility = PersistentMap<FeasibilityKey, std::vector<Entry>>;

// Each member shares what a change leaves alone with the copies it was made from, so that a
// copy of the state is a handful of references and a change costs the log of what it touches.
struct DeviceState {
  bool ovs_running = false;
  Registry registry;
  // The network SDK answers 0 for Ethernet ports, as for names it does not know; 1 from
  // VANTNetOVSIfIsMaster for masters, and 1 from VANTNetVlanGet, with the record, for VLANs.
  PersistentSet<std::string> ethernet_ports;
  PersistentSet<std::string> masters;
  PersistentMap<std::string, VlanRecord> vlans;
  Feasibility feasibility;
};

bool operator==(const DeviceState& a, const DeviceState& b);
bool operator!=(const DeviceState& a, const DeviceState& b);

}  // namespace sim

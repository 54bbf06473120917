// The simulated device behind the stand-in platform libraries (libkivosim): its state, a
// journal of the platform calls made, and the faults it can inject. Tests and tools set the
// state here; the module only ever reaches it through the platform's own functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sim {

constexpr std::size_t kVlanRecordSize = 36;
constexpr std::size_t kVlanIdOffset = 0;
constexpr std::size_t kVlanNameOffset = 16;
using VlanRecord = std::array<unsigned char, kVlanRecordSize>;

// A record as the network SDK fills it: the VLAN id as a 32-bit integer in the device's byte
// order at byte 0, the lower interface's name from byte 16, cut to fit with its NUL.
VlanRecord MakeVlanRecord(std::uint32_t vlan_id, const std::string& lower_ifname);

struct Vlan {
  int result = 1;  // what VANTNetVlanGet answers for this name; only 1 fills the record
  VlanRecord record{};
};

using Interfaces = std::map<std::string, std::string>;
// A feasibility entry; nullopt is an entry the string list gives back as null.
using Entry = std::optional<std::string>;

enum class ListAction {
  kFill,     // fill the list passed in
  kReplace,  // free it and hand back a new list holding the entries
  kNull,     // free it and hand back no list
};

struct Feasibility {
  // Entries by (item, check type).
  std::map<std::pair<int, int>, std::vector<Entry>> entries;
  int result = 0;  // what KIVOFeasibilityCheck returns
  ListAction action = ListAction::kFill;
  std::optional<std::int32_t> forced_count;  // written over the list's item count when set
};

struct Device {
  bool ovs_running = false;
  std::map<std::string, Interfaces> registry;
  int register_result = 0;  // a nonzero value makes Register and UnRegister fail with it
  int get_all_register_result = 0;
  std::map<std::string, int> masters;  // VANTNetOVSIfIsMaster results; absent names give 0
  std::map<std::string, Vlan> vlans;   // absent names give 0 from VANTNetVlanGet
  // Plain ports: the SDK answers 0 for them, as for names it does not know.
  std::set<std::string> ethernet_ports;
  Feasibility feasibility;
};

// The state as a fresh process sees it: OVS stopped, nothing registered, no interfaces, and
// kept in memory only.
void Reset();
Device Snapshot();
void Read(const std::function<void(const Device&)>& look);
void Modify(const std::function<void(Device&)>& change);

// A state file that cannot be read or written, does not parse, or has the wrong shape; the
// message names the file and the problem.
class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// From now on (until Reset) the device lives in the JSON file at path, shared with every
// process that uses the same file: each Read and Snapshot loads it under a shared lock, each
// Modify loads, changes and saves it under an exclusive lock, so that no process loses another's
// change. The file holds the running state, the registry, the interfaces (masters, VLANs, each
// answering 1, and Ethernet ports) and the hard and soft feasibility entries; the other results
// and the faults below stay in memory. A missing file is created with a small device: two
// Ethernet ports, a VLAN over one of them, an OVS master, OVS stopped, nothing registered.
// Throws StateError when the file cannot be used, and so do Read, Snapshot and Modify later on.
void UseStateFile(const std::string& path);

// While on (it is off after Reset), every platform call is journaled, in order, as
// "Function(args)".
void RecordCalls(bool on);
std::vector<std::string> Calls();

// Makes every later call of the named platform function throw std::runtime_error
// ("" stops it).
void ThrowIn(const std::string& function);
// Makes the nth string-list allocation from now fail (0: none fails).
void FailAllocation(int nth);
// String lists allocated and not yet freed.
int LiveLists();

// Used by the stand-ins: journal a call, and throw if it is the one set to fail.
void Enter(const std::string& function, const std::string& args = "");
// Whether calls are journaled now: spares a stand-in describing a call that nobody reads.
bool Recording();
// Used by the string-list stand-in: counts an allocation; false when it is set to fail.
bool AllocationAllowed();
void ListFreed();

}  // namespace sim

/*
 * Sets up the fixed device state and request of each case, then checks that the module and its
 * floor answer it alike. A method's name picks the device state and its row picks the request, so
 * set and set-on-registry go to the same handler from different devices. Interface names derive
 * from the index alone, which keeps the device's masters and VLANs in step with the request's
 * if_list. Disagreement runs each handler through RunOnce, which prepares the device anew, so
 * neither run sees what the other left.
 */
#include "cases.h"

#include <map>
#include <stdexcept>

#include "floors.h"
#include "sim/device.h"
#include "sim/json.h"
#include "sim/table.h"

namespace bench {
namespace {

// The i-th element of a set case's if_list: one in eight names an OVS master, two in eight a
// VLAN over an interface of its own, the rest plain interfaces. All names are distinct.
enum class Kind { kPlain, kMaster, kVlan };

Kind KindOf(int i) {
  if (i % 8 == 1) return Kind::kMaster;
  if (i % 4 == 3) return Kind::kVlan;
  return Kind::kPlain;
}

std::string LowerName(int i) { return "eth" + std::to_string(i); }

// Index 1 gives br1, 3 gives eth3.10 and 4 gives eth4. No element is named eth3, so replacing a
// VLAN by its lower interface merges no two entries.
std::string InterfaceName(int i) {
  switch (KindOf(i)) {
    case Kind::kMaster:
      return "br" + std::to_string(i);
    case Kind::kVlan:
      return LowerName(i) + ".10";
    case Kind::kPlain:
      break;
  }
  return LowerName(i);
}

void PrepareInterfaces(sim::DeviceState& device, int size) {
  for (int i = 0; i < size; ++i) {
    if (KindOf(i) == Kind::kMaster) device.masters.insert(InterfaceName(i));
    if (KindOf(i) == Kind::kVlan)
      device.vlans[InterfaceName(i)] = sim::MakeVlanRecord(10, LowerName(i));
  }
}

// size registered services, each with interfaces of its own.
void PrepareRegistry(sim::DeviceState& device, int size, const sim::Interfaces& interfaces = {}) {
  for (int i = 0; i < size; ++i)
    device.registry.insert_or_assign("service" + std::to_string(i), interfaces);
  device.ovs_running = size > 0;
}

// As many interfaces as set-on-registry's set gives, for each of the other services.
sim::Interfaces RegistrantInterfaces() {
  sim::Interfaces interfaces;
  for (int i = 0; i < kRegistrySetInterfaces; ++i) interfaces[LowerName(i)] = "access";
  return interfaces;
}

void PrepareHardEntries(sim::DeviceState& device, int size) {
  // Filed under the create check, which FloorCheck queries only while OVS is not running.
  auto& entries = device.feasibility[{sim::kItemCreate, sim::kCheckHard}];
  for (int i = 0; i < size; ++i) {
    entries.emplace_back("bridge br" + std::to_string(i) + " still uses its ports");
  }
}

struct Outcome {
  std::vector<std::string> calls;
  Json::Value reply;
  sim::Registry registry;
};

Outcome RunOnce(const Method& method, int size, KIVO::APIHandler handler) {
  // Preparing comes before the recording scope opens, so the setup stays out of the journal that
  // is compared.
  PrepareDevice(method, size);
  KIVO::APIResponse response;
  const sim::CallScope scope(sim::CallScope::kRecorded);
  sim::CallEntry(handler, Params(method, size), &response);
  return {sim::Encode(scope.Journal()), response.Reply(), sim::CommittedState().registry};
}

// The two texts around where they first differ, so that a long journal line or reply stays
// readable.
std::string Contrast(const std::string& module, const std::string& floor) {
  constexpr std::size_t kBefore = 30;
  constexpr std::size_t kLength = 80;
  std::size_t at = 0;
  while (at < module.size() && at < floor.size() && module[at] == floor[at]) ++at;
  // With the first difference at 100, both excerpts cover characters 70 to 149. The loop stops at
  // the end of the shorter text at the latest, so from is within both and substr cannot throw.
  const std::size_t from = at > kBefore ? at - kBefore : 0;
  return "module \"" + module.substr(from, kLength) + "\", floor \"" + floor.substr(from, kLength) +
         "\"";
}

std::string FirstDifference(const std::vector<std::string>& module,
                            const std::vector<std::string>& floor) {
  for (std::size_t i = 0; i < module.size() && i < floor.size(); ++i) {
    if (module[i] != floor[i]) {
      return "call " + std::to_string(i) + ": " + Contrast(module[i], floor[i]);
    }
  }
  // Reached when one list is the start of the other, so the lengths tell the difference.
  return "calls: module " + std::to_string(module.size()) + ", floor " +
         std::to_string(floor.size());
}

}  // namespace

const std::vector<Method>& Methods() {
  // Built once and kept for the whole run, so references to its elements, as FindMethod returns
  // them, stay valid.
  static const std::vector<Method> methods = {
      {"get", "get", FloorGet, {0}},
      {"list", "list", FloorList, {10, 16, 100, 1000, 10000}},
      {"set", "set", FloorSet, {1, 10, 16, 100, 256, 1000, 4096, 10000, 65536}},
      {"set-on-registry", "set", FloorSet, {1, 10, 100, 1000, 10000}},
      {"check", "check", FloorCheck, {0, 1, 10, 100, 1000, 10000}},
  };
  return methods;
}

const Method& FindMethod(const std::string& name) {
  for (const Method& method : Methods()) {
    if (method.name == name) return method;
  }
  throw std::invalid_argument("no method " + name);
}

KIVO::APIHandler EntryFunction(const Method& method) {
  const KIVO::APITableEntry* row = sim::FindRow(GetAPITable(), "KIVO.Core.Network.OVS", method.row);
  if (row == nullptr) throw std::invalid_argument(std::string("no row for ") + method.row);
  return row->handler;
}

void PrepareDevice(const Method& method, int size) {
  sim::Reset();
  const std::string name = method.name;
  sim::Modify([&](sim::DeviceState& d) {
    if (name == "get") d.ovs_running = true;
    if (name == "list") PrepareRegistry(d, size);
    if (name == "set") PrepareInterfaces(d, size);
    if (name == "set-on-registry") {
      // Size counts the other services here; the set itself has 16 interfaces whatever the size.
      // For size 100 that is 100 services with 16 interfaces each, plus masters br1 and br9 and
      // VLANs at 3, 7, 11 and 15.
      PrepareRegistry(d, size, RegistrantInterfaces());
      PrepareInterfaces(d, kRegistrySetInterfaces);
    }
    if (name == "check") PrepareHardEntries(d, size);
  });
}

Json::Value InterfaceList(int size) {
  Json::Value list(Json::arrayValue);
  for (int i = 0; i < size; ++i) {
    Json::Value& element = list.append(Json::Value(Json::objectValue));
    element["ifname"] = InterfaceName(i);
    // Masters and VLANs sit at odd indices, so they are all trunk; plain ones are access at even
    // indices and trunk at 5, 13 and so on.
    element["mode"] = i % 2 == 0 ? "access" : "trunk";
  }
  return list;
}

Json::Value Params(const Method& method, int size) {
  Json::Value params(Json::objectValue);
  // Text is compared through std::string, since == on two char pointers would compare addresses.
  if (method.row == std::string("set")) {
    const bool on_registry = method.name != std::string("set");
    params["enable"] = true;
    params["if_list"] = InterfaceList(on_registry ? kRegistrySetInterfaces : size);
  }
  return params;
}

std::string Disagreement(const Method& method, int size) {
  const Outcome module = RunOnce(method, size, EntryFunction(method));
  const Outcome floor = RunOnce(method, size, method.floor);
  if (module.calls != floor.calls) return FirstDifference(module.calls, floor.calls);
  if (module.reply != floor.reply) {
    return "reply: " + Contrast(sim::json::Compact(module.reply), sim::json::Compact(floor.reply));
  }
  if (module.registry != floor.registry) return "registry differs";
  return "";
}

bool FloorsAgree(std::ostream& errors) {
  bool agree = true;
  for (const Method& method : Methods()) {
    for (const int size : method.sizes) {
      const std::string difference = Disagreement(method, size);
      // Goes on after a difference, so one run reports every case that disagrees.
      if (difference.empty()) continue;
      errors << method.name << " " << size << ": the floor differs: " << difference << "\n";
      agree = false;
    }
  }
  return agree;
}

}  // namespace bench

#include "sim/device.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace sim {
namespace {

struct World {
  Device device;
  bool recording = false;
  std::vector<std::string> calls;
  std::string throw_in;
  int allocations_until_failure = 0;
  int live_lists = 0;
};

std::mutex world_mutex;
World world;

template <typename F>
auto Locked(F&& f) {
  const std::lock_guard<std::mutex> lock(world_mutex);
  return f(world);
}

}  // namespace

VlanRecord MakeVlanRecord(std::uint32_t vlan_id, const std::string& lower_ifname) {
  VlanRecord record{};
  std::memcpy(record.data() + kVlanIdOffset, &vlan_id, sizeof vlan_id);
  const std::size_t room = kVlanRecordSize - kVlanNameOffset - 1;
  std::memcpy(record.data() + kVlanNameOffset, lower_ifname.data(),
              std::min(room, lower_ifname.size()));
  return record;
}

void Reset() {
  Locked([](World& w) { w = World{}; });
}

Device Snapshot() {
  return Locked([](World& w) { return w.device; });
}

void Read(const std::function<void(const Device&)>& look) {
  Locked([&](const World& w) { look(w.device); });
}

void Modify(const std::function<void(Device&)>& change) {
  Locked([&](World& w) { change(w.device); });
}

std::vector<std::string> Calls() {
  return Locked([](World& w) { return w.calls; });
}

void RecordCalls(bool on) {
  Locked([&](World& w) {
    w.recording = on;
    w.calls.clear();
  });
}

void ThrowIn(const std::string& function) {
  Locked([&](World& w) { w.throw_in = function; });
}

void FailAllocation(int nth) {
  Locked([&](World& w) { w.allocations_until_failure = nth; });
}

int LiveLists() {
  return Locked([](World& w) { return w.live_lists; });
}

void Enter(const std::string& function, const std::string& args) {
  const bool fail = Locked([&](World& w) {
    if (w.recording) w.calls.push_back(function + "(" + args + ")");
    return w.throw_in == function;
  });
  if (fail) throw std::runtime_error("simulated failure in " + function);
}

bool Recording() {
  return Locked([](World& w) { return w.recording; });
}

bool AllocationAllowed() {
  return Locked([](World& w) {
    if (w.allocations_until_failure > 0 && --w.allocations_until_failure == 0) return false;
    ++w.live_lists;
    return true;
  });
}

void ListFreed() {
  Locked([](World& w) { --w.live_lists; });
}

}  // namespace sim

// The device's state compared as a value.
#include <tuple>

#include "sim/state.h"

namespace sim {

bool operator==(const DeviceState& a, const DeviceState& b) {
  return std::tie(a.ovs_running, a.registry, a.ethernet_ports, a.masters, a.vlans, a.feasibility) ==
         std::tie(b.ovs_running, b.registry, b.ethernet_ports, b.masters, b.vlans, b.feasibility);
}

bool operator!=(const DeviceState& a, const DeviceState& b) { return !(a == b); }

}  // namespace sim

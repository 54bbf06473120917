/*
 * Packs a VLAN id and the lower interface's name into a record's raw bytes and reads them back
 * from the same offsets.
 */
#include <algorithm>
#include <cstring>

#include "sim/state.h"

namespace sim {

VlanRecord MakeVlanRecord(std::uint32_t vlan_id, const std::string& lower_ifname) {
  VlanRecord record{};
  std::memcpy(record.data() + kVlanIdOffset, &vlan_id, sizeof vlan_id);
  // A name longer than kMaxLowerName is cut without notice.
  std::memcpy(record.data() + kVlanNameOffset, lower_ifname.data(),
              std::min(kMaxLowerName, lower_ifname.size()));
  return record;
}

std::uint32_t VlanId(const VlanRecord& record) {
  std::uint32_t id = 0;
  std::memcpy(&id, record.data() + kVlanIdOffset, sizeof id);
  return id;
}

std::string LowerName(const VlanRecord& record) {
  const char* lower = reinterpret_cast<const char*>(record.data() + kVlanNameOffset);
  // A name of full length has no terminator within its kMaxLowerName bytes, so the scan must be
  // bounded.
  return std::string(lower, strnlen(lower, kMaxLowerName));
}

}  // namespace sim

#include <cstring>

#include "sim/state.h"

namespace sim {

std::uint32_t VlanId(const VlanRecord& record) {
  std::uint32_t id = 0;
  std::memcpy(&id, record.data() + kVlanIdOffset, sizeof id);
  return id;
}

std::string LowerName(const VlanRecord& record) {
  const char* lower = reinterpret_cast<const char*>(record.data() + kVlanNameOffset);
  return std::string(lower, strnlen(lower, kMaxLowerName));
}

}  // namespace sim

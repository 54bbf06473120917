// The values and record layouts the platform fixes, as the stand-in libraries lay them out.
// They are written here from the platform's description, not taken from the module's headers,
// so that a module header of the wrong shape fails the layout tests.
#pragma once

#include <cstddef>

namespace sim {

// The network SDK's VLAN record: the VLAN id as a 32-bit integer in the device's byte order at
// byte 0, the lower interface's NUL-terminated name from byte 16.
constexpr std::size_t kVlanRecordSize = 36;
constexpr std::size_t kVlanIdOffset = 0;
constexpr std::size_t kVlanNameOffset = 16;
constexpr std::size_t kMaxLowerName = kVlanRecordSize - kVlanNameOffset - 1;  // room for the NUL

// The feasibility library's items and check types.
constexpr int kItemCreate = 9;
constexpr int kItemDelete = 10;
constexpr int kCheckHard = 1;
constexpr int kCheckSoft = 2;

// The core library's string list: its capacity and item count are signed 32-bit integers in
// the device's byte order, the first and second fields of the record.
constexpr int kListCapacity = 512;
constexpr std::size_t kListCapacityOffset = 0;
constexpr std::size_t kListCountOffset = 4;

}  // namespace sim

// The string-list functions the stand-in libraries fill lists with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kivocore.h"

extern "C" {
// Appends a copy of item; a null item is kept as a null entry.
int VANTCSzListAdd(PVANTSZLIST list, const char* item);
}

namespace sim {

// Where the core library keeps the list's capacity and item count: signed 32-bit integers in
// the device's byte order, the first and second fields of the record.
constexpr std::size_t kListCapacityOffset = 0;
constexpr std::size_t kListCountOffset = 4;

// Writes the item count into the record byte for byte, so that the module's reading of the
// record is tested, not assumed.
void WriteListCount(PVANTSZLIST list, std::int32_t count);

}  // namespace sim

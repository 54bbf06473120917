// The string-list functions the stand-in libraries fill lists with.
#pragma once

#include <cstdint>

#include "platform/kivocore.h"
#include "sim/platform.h"

extern "C" {
// Appends a copy of item; a null item is kept as a null entry.
int VANTCSzListAdd(PVANTSZLIST list, const char* item);
}

namespace sim {

// Writes the item count into the record byte for byte, so that the module's reading of the
// record is tested, not assumed.
void WriteListCount(PVANTSZLIST list, std::int32_t count);

}  // namespace sim

// The string-list functions the stand-in libraries fill lists with.
#pragma once

#include "platform/kivocore.h"

extern "C" {
// Appends a copy of item; a null item is kept as a null entry.
int VANTCSzListAdd(PVANTSZLIST list, const char* item);
}

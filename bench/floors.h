// The floors: each method's answer produced the most direct way, doing only the work the
// method prescribes (the same platform calls, the prescribed copies, lookups and JSON values)
// and nothing else. The benchmarks measure the module against these.
#pragma once

#include "platform/webapi.h"

namespace bench {

void FloorGet(KIVO::APIRequest* request, KIVO::APIResponse* response);
void FloorList(KIVO::APIRequest* request, KIVO::APIResponse* response);
void FloorSet(KIVO::APIRequest* request, KIVO::APIResponse* response);
void FloorCheck(KIVO::APIRequest* request, KIVO::APIResponse* response);

}  // namespace bench

// A module whose table lacks its all-zero row: the host and sim::FindRow must refuse it rather
// than read past the end of gTable.
#include "platform/webapi.h"

namespace {

void Answer(KIVO::APIRequest* /*request*/, KIVO::APIResponse* response) {
  response->SetSuccess(Json::Value());
}

}  // namespace

KIVO::APITableEntry gTable[] = {
    {"Test.Unterminated", 1, "first", Answer},
    {"Test.Unterminated", 1, "second", Answer},
};

extern "C" KIVO::APITableEntry* GetAPITable() { return gTable; }

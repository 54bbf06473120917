// A module for the tests of what describe prints: its one method answers the words it was
// given, so that a call shows the params that reached it. Its API's name holds what a shell
// reads specially.
#include "platform/webapi.h"

namespace {

// {"words": [...]}: answers {"words": [...]}, the same array.
void Echo(KIVO::APIRequest* request, KIVO::APIResponse* response) {
  const KIVO::APIParameter<Json::Value> words =
      request->GetAndCheckArray("words", KIVO::APIRequest::PARAM_REQUIRED, nullptr);
  Json::Value data(Json::objectValue);
  data["words"] = words.Get();
  response->SetSuccess(data);
}

}  // namespace

KIVO::APITableEntry gTable[] = {
    {"Test.Echo 'it's' $(x)", 0, "echo", Echo},
    {nullptr, 0, nullptr, nullptr},
};

extern "C" KIVO::APITableEntry* GetAPITable() { return gTable; }

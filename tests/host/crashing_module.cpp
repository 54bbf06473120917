// A module for the tests of serve --isolate: its calls die the ways a faulty module's do, and
// one never ends, committing a change to the device again and again.
#include <csignal>
#include <cstdlib>
#include <exception>

#include "platform/kivoovs.h"
#include "platform/webapi.h"

namespace {

void WriteThroughNull(KIVO::APIRequest* /*request*/, KIVO::APIResponse* response) {
  volatile int* nowhere = nullptr;
  // cppcheck-suppress nullPointer
  *nowhere = 1;  // NOLINT(clang-analyzer-core.NullDereference): the fault planted
  response->SetSuccess(Json::Value());
}

void Abort(KIVO::APIRequest* /*request*/, KIVO::APIResponse* /*response*/) { std::abort(); }

// What an exception that escapes a noexcept function ends in.
void Terminate(KIVO::APIRequest* /*request*/, KIVO::APIResponse* /*response*/) { std::terminate(); }

// Registers and withdraws a service for ever: whenever it is killed, a commit is likely under
// way.
void CommitForEver(KIVO::APIRequest* /*request*/, KIVO::APIResponse* /*response*/) {
  for (volatile bool going = true; going;) {
    KIVO::OVS::Register("LOOP", {{"eth0", "access"}});
    KIVO::OVS::UnRegister("LOOP", {{"eth0", "access"}});
  }
}

void Answer(KIVO::APIRequest* /*request*/, KIVO::APIResponse* response) {
  response->SetSuccess("still here");
}

}  // namespace

KIVO::APITableEntry gTable[] = {
    {"Test.Crash", 0, "segv", WriteThroughNull}, {"Test.Crash", 0, "abort", Abort},
    {"Test.Crash", 0, "terminate", Terminate},   {"Test.Crash", 0, "spin", CommitForEver},
    {"Test.Crash", 0, "answer", Answer},         {nullptr, 0, nullptr, nullptr},
};

extern "C" KIVO::APITableEntry* GetAPITable() { return gTable; }

// The module's registration with the web API host: the API table and the entry functions.
#include <cstdint>

#include "ovs_handler.h"

namespace {

const char kApi[] = "KIVO.Core.Network.OVS";

// The flags field of a method's row: one value, the same in the row of every method.
constexpr std::int32_t kMethodRowFlags = 1;

// Every entry function runs one method on a handler that lives for the call.
template <int (OVSHandler::*Method)()>
void Run(KIVO::APIRequest* request, KIVO::APIResponse* response) {
  OVSHandler handler(request, response);
  (handler.*Method)();
}

}  // namespace

void List(KIVO::APIRequest* request, KIVO::APIResponse* response) {
  Run<&OVSHandler::List>(request, response);
}

void Set(KIVO::APIRequest* request, KIVO::APIResponse* response) {
  Run<&OVSHandler::Set>(request, response);
}

void Get(KIVO::APIRequest* request, KIVO::APIResponse* response) {
  Run<&OVSHandler::Get>(request, response);
}

void Check(KIVO::APIRequest* request, KIVO::APIResponse* response) {
  Run<&OVSHandler::Check>(request, response);
}

extern "C" {

// clang-format off
KIVO::APITableEntry gTable[] = {
    {kApi, kMethodRowFlags, "list", List},
    {kApi, kMethodRowFlags, "set", Set},
    {kApi, kMethodRowFlags, "get", Get},
    {kApi, kMethodRowFlags, "check", Check},
    {nullptr, 0, nullptr, nullptr},  // ends the table
};
// clang-format on

KIVO::APITableEntry* GetAPITable() { return gTable; }
}

// The module's registration with the web API host: the API table and the entry functions.
#include "ovs_handler.h"

namespace {

const char kApi[] = "KIVO.Core.Network.OVS";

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
    {kApi, 1, "list", List},
    {kApi, 1, "set", Set},
    {kApi, 1, "get", Get},
    {kApi, 1, "check", Check},
    {nullptr, 0, nullptr, nullptr},  // ends the table
};
// clang-format on

KIVO::APITableEntry* GetAPITable() { return gTable; }
}

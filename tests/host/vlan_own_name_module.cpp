// A faulty stand-in of the OVS module for the replay's tests: its set records a VLAN under its
// own name rather than the name of the interface beneath it, as the real module must not.
#include <map>
#include <string>

#include "platform/kivonetsdk.h"
#include "platform/kivoovs.h"
#include "platform/webapi.h"

namespace {

void Set(KIVO::APIRequest* request, KIVO::APIResponse* response) {
  const KIVO::APIParameter<bool> enable =
      request->GetAndCheckBool("enable", KIVO::APIRequest::PARAM_REQUIRED, nullptr);
  const KIVO::APIParameter<Json::Value> list =
      request->GetAndCheckArray("if_list", KIVO::APIRequest::PARAM_OPTIONAL, nullptr);
  if (enable.IsInvalid()) {
    response->SetError(4302, Json::Value());
    return;
  }
  std::map<std::string, std::string> interfaces;
  for (const Json::Value& item : list.Get()) {
    const std::string name = item["ifname"].asString();
    VANTNetVlanInfo info{};
    if (VANTNetOVSIfIsMaster(name.c_str()) == 0) VANTNetVlanGet(name.c_str(), &info);
    interfaces[name] = item["mode"].asString();  // the fault: a VLAN under its own name
  }
  const int result = enable.Get() ? KIVO::OVS::Register("HXM", interfaces)
                                  : KIVO::OVS::UnRegister("HXM", interfaces);
  if (result == 0) {
    response->SetSuccess(Json::Value());
  } else {
    response->SetError(4300, Json::Value());
  }
}

}  // namespace

KIVO::APITableEntry gTable[] = {
    {"KIVO.Core.Network.OVS", 2, "set", Set},
    {nullptr, 0, nullptr, nullptr},
};

extern "C" KIVO::APITableEntry* GetAPITable() { return gTable; }

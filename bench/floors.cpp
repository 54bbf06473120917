/*
 * Answers each method with direct platform calls, keeping no state of its own between requests.
 * Each handler ends in one SetSuccess or SetError that carries its JSON data. The platform calls
 * and their order count as part of the answer: Disagreement in cases.cpp compares them with the
 * module's, along with the reply and the registry, so a call added, dropped or moved here shows up
 * as a difference.
 */
#include "floors.h"

#include <syslog.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "platform/kivocore.h"
#include "platform/kivofeasibilitycheck.h"
#include "platform/kivonetsdk.h"
#include "platform/kivoovs.h"

namespace bench {
namespace {

// Looks the member up without adding it and gives null when it is missing or not a string.
const Json::Value* StringMember(const Json::Value& object, const char* name) {
  const Json::Value* member = object.find(name, name + std::strlen(name));
  return member != nullptr && member->isString() ? member : nullptr;
}

// One feasibility query; true when it found entries or its list could not be allocated.
bool Query(Json::Value& data, KIVO_FEASIBILITY_CHECK_TYPE type, bool creating) {
  PVANTSZLIST list = VANTCSzListAlloc(512);
  if (list == nullptr) {
    syslog(LOG_ERR, "%s:%d Alloc PVANTSZLIST failed", __FILE_NAME__, __LINE__);
    return true;
  }
  // The list goes in by address, so the pointer may have changed or be null afterwards; hence the
  // tests below.
  KIVOFeasibilityCheck(creating ? 9 : 10, type, &list, static_cast<void*>(nullptr));
  const bool found = list != nullptr && list->count > 0;
  if (found) {
    Json::Value& entries = data[type == KIVO_FEASIBILITY_CHECK_HARD ? "hard" : "soft"];
    for (int index = 0; index < list->count; ++index) {
      const char* entry = VANTCSzListGet(list, index);
      entries.append(Json::Value(entry != nullptr ? entry : ""));
    }
  }
  if (list != nullptr) VANTCSzListFree(list);
  return found;
}

}  // namespace

void FloorGet(KIVO::APIRequest* /*request*/, KIVO::APIResponse* response) {
  Json::Value data;
  data["enable_ovs"] = KIVO::OVS::IsOVSRunning() != 0;
  response->SetSuccess(data);
}

void FloorList(KIVO::APIRequest* /*request*/, KIVO::APIResponse* response) {
  Json::Value data;
  std::set<std::string> names;
  KIVO::OVS::GetAllRegister(names);
  // Set to an array first, so that no registered services gives [] and not null.
  Json::Value& services = data["services"] = Json::Value(Json::arrayValue);
  for (const std::string& name : names) services.append(Json::Value(name.c_str()));
  response->SetSuccess(data);
}

void FloorSet(KIVO::APIRequest* request, KIVO::APIResponse* response) {
  const Json::Value data;
  const auto enable = request->GetAndCheckBool("enable", KIVO::APIRequest::PARAM_REQUIRED, nullptr);
  const auto if_list =
      request->GetAndCheckArray("if_list", KIVO::APIRequest::PARAM_OPTIONAL, nullptr);
  if (enable.IsInvalid()) {
    response->SetError(4302, data);
    syslog(LOG_ERR, "%s:%d The input param enable is invalid", __FILE_NAME__, __LINE__);
    return;
  }
  std::map<std::string, std::string> interfaces;
  if (if_list.IsSet()) {
    // The copy the method prescribes.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const Json::Value elements = if_list.Get();
    VANTNetVlanInfo vlan;
    for (const Json::Value& element : elements) {
      if (!element.isObject()) continue;
      const Json::Value* ifname = StringMember(element, "ifname");
      if (ifname == nullptr) continue;
      const Json::Value* mode = StringMember(element, "mode");
      if (mode == nullptr) continue;
      std::string name = ifname->asString();
      // The platform calls below take C strings and would see only the part before a NUL.
      if (name.find('\0') != std::string::npos) continue;
      // A master keeps its own name and is not looked up as a VLAN. With the cases' device, br1
      // stays br1 and eth3.10 becomes eth3.
      if (VANTNetOVSIfIsMaster(name.c_str()) == 0 && VANTNetVlanGet(name.c_str(), &vlan) == 1) {
        name.assign(vlan.lower_ifname, strnlen(vlan.lower_ifname, sizeof vlan.lower_ifname));
      }
      // A later element replaces an earlier one of the same resolved name: eth3.10 as access, then
      // eth3 as trunk, registers eth3 as trunk.
      interfaces.insert_or_assign(std::move(name), mode->asString());
    }
  }
  const int result = enable.Get() ? KIVO::OVS::Register("HXM", interfaces)
                                  : KIVO::OVS::UnRegister("HXM", interfaces);
  if (result != 0) {
    response->SetError(4300, data);
  } else {
    response->SetSuccess(data);
  }
}

void FloorCheck(KIVO::APIRequest* /*request*/, KIVO::APIResponse* response) {
  Json::Value data;
  const bool creating = KIVO::OVS::IsOVSRunning() == 0;
  data["TYPE"] = creating ? "CREATE" : "DELETE";
  // The soft query runs only when the hard one returns false, so the reply never holds both lists.
  // A failed allocation also ends in 4319, with no entries.
  if (Query(data, KIVO_FEASIBILITY_CHECK_HARD, creating) ||
      Query(data, KIVO_FEASIBILITY_CHECK_SOFT, creating)) {
    response->SetError(4319, data);
  } else {
    response->SetSuccess(data);
  }
}

}  // namespace bench

#include "ovs_handler.h"

#include <syslog.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "platform/kivocore.h"
#include "platform/kivonetsdk.h"
#include "platform/kivoovs.h"

namespace {

constexpr int kErrorRegistry = 4300;
constexpr int kErrorInvalidEnable = 4302;
constexpr int kErrorFeasibility = 4319;

const char kRegistrant[] = "HXM";
constexpr int kListCapacity = 512;
constexpr int kItemCreate = 9;
constexpr int kItemDelete = 10;

using InterfaceMap = std::map<std::string, std::string>;

// The name of a source file without its directories, whatever path the build passed.
constexpr const char* BaseName(const char* path) {
  const char* name = path;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '/') name = at + 1;
  }
  return name;
}

constexpr const char* kSourceName = BaseName(__FILE__);

// The object's member of that name when it is a string, else null: one lookup for both tests.
const Json::Value* StringMember(const Json::Value& object, const char* name) {
  const Json::Value* member = object.find(name, name + std::strlen(name));
  return member != nullptr && member->isString() ? member : nullptr;
}

// A name with a NUL in it would be asked about up to the NUL but registered whole, so the
// name the SDK judged and the name registered would differ.
bool HoldsNul(const Json::Value& text) {
  const char* begin = nullptr;
  const char* end = nullptr;
  text.getString(&begin, &end);
  return std::memchr(begin, '\0', static_cast<std::size_t>(end - begin)) != nullptr;
}

// The name the registry knows an interface by: a VLAN that is not an OVS master is recorded
// under the interface beneath it.
std::string RegisteredName(std::string name, VANTNetVlanInfo& vlan) {
  if (VANTNetOVSIfIsMaster(name.c_str()) != 0) return name;
  if (VANTNetVlanGet(name.c_str(), &vlan) != 1) return name;
  // The SDK's name ends with its NUL inside the record; never read past the record.
  return {vlan.lower_ifname, strnlen(vlan.lower_ifname, sizeof vlan.lower_ifname)};
}

InterfaceMap BuildInterfaceMap(const Json::Value& if_list) {
  InterfaceMap interfaces;
  VANTNetVlanInfo vlan;  // one record for every element, as the SDK leaves it
  for (const Json::Value& element : if_list) {
    if (!element.isObject()) continue;
    const Json::Value* ifname = StringMember(element, "ifname");
    if (ifname == nullptr || HoldsNul(*ifname)) continue;
    const Json::Value* mode = StringMember(element, "mode");
    if (mode == nullptr) continue;
    interfaces.insert_or_assign(RegisteredName(ifname->asString(), vlan), mode->asString());
  }
  return interfaces;
}

// Owns the string list on every path, including a list the feasibility library replaced.
class ListGuard {
 public:
  explicit ListGuard(PVANTSZLIST list) : list_(list) {}
  // May throw: an exception from the free passes to the host, as every platform exception does.
  ~ListGuard() noexcept(false) {
    if (list_ != nullptr) VANTCSzListFree(list_);
  }
  ListGuard(const ListGuard&) = delete;
  ListGuard& operator=(const ListGuard&) = delete;

  PVANTSZLIST* Slot() { return &list_; }
  PVANTSZLIST Get() const { return list_; }

 private:
  PVANTSZLIST list_;
};

}  // namespace

OVSHandler::OVSHandler(KIVO::APIRequest* request, KIVO::APIResponse* response)
    : request_(request), response_(response) {}

int OVSHandler::List() {
  Json::Value data;
  std::set<std::string> names;
  const int result = KIVO::OVS::GetAllRegister(names);
  Json::Value& services = data["services"] = Json::Value(Json::arrayValue);
  for (const std::string& name : names) services.append(Json::Value(name.c_str()));
  response_->SetSuccess(data);
  return result;  // the registry's, handed on untested
}

int OVSHandler::Get() {
  Json::Value data;
  data["enable_ovs"] = KIVO::OVS::IsOVSRunning() != 0;
  response_->SetSuccess(data);
  return 0;
}

int OVSHandler::Set() {
  const Json::Value data;
  const auto enable =
      request_->GetAndCheckBool("enable", KIVO::APIRequest::PARAM_REQUIRED, nullptr);
  const auto if_list =
      request_->GetAndCheckArray("if_list", KIVO::APIRequest::PARAM_OPTIONAL, nullptr);
  if (enable.IsInvalid()) {
    response_->SetError(kErrorInvalidEnable, data);
    syslog(LOG_ERR, "%s:%d The input param enable is invalid", kSourceName, __LINE__);
    return -1;
  }
  InterfaceMap interfaces;
  // The list is walked on a copy of its own, as the host's interface prescribes.
  if (if_list.IsSet()) interfaces = BuildInterfaceMap(Json::Value(if_list.Get()));
  const int result = enable.Get() ? KIVO::OVS::Register(kRegistrant, interfaces)
                                  : KIVO::OVS::UnRegister(kRegistrant, interfaces);
  if (result != 0) {
    response_->SetError(kErrorRegistry, data);
    return -1;
  }
  response_->SetSuccess(data);
  return 0;
}

int OVSHandler::Check() {
  Json::Value data;
  const bool creating = KIVO::OVS::IsOVSRunning() == 0;
  data["TYPE"] = creating ? "CREATE" : "DELETE";
  if (CheckOVS(data, KIVO_FEASIBILITY_CHECK_HARD, creating) < 0 ||
      CheckOVS(data, KIVO_FEASIBILITY_CHECK_SOFT, creating) < 0) {
    response_->SetError(kErrorFeasibility, data);
    return -1;
  }
  response_->SetSuccess(data);
  return 0;
}

int CheckOVS(Json::Value& data, KIVO_FEASIBILITY_CHECK_TYPE type, bool creating) {
  ListGuard list(VANTCSzListAlloc(kListCapacity));
  if (list.Get() == nullptr) {
    syslog(LOG_ERR, "%s:%d Alloc PVANTSZLIST failed", kSourceName, __LINE__);
    return -1;
  }
  KIVOFeasibilityCheck(creating ? kItemCreate : kItemDelete, type, list.Slot(),
                       static_cast<void*>(nullptr));
  if (list.Get() == nullptr || list.Get()->count <= 0) return 0;
  // There is at least one entry, so each array the type names gets one: look them up once.
  Json::Value* soft = (type & KIVO_FEASIBILITY_CHECK_SOFT) != 0 ? &data["soft"] : nullptr;
  Json::Value* hard = (type & KIVO_FEASIBILITY_CHECK_HARD) != 0 ? &data["hard"] : nullptr;
  // Each entry is made in the first array it goes to, and copied only into a second one.
  Json::Value* first = soft != nullptr ? soft : hard;
  Json::Value* second = soft != nullptr ? hard : nullptr;
  for (int index = 0; index < list.Get()->count; ++index) {
    // A null entry still stands against the change: it is kept, as the empty string.
    const char* entry = VANTCSzListGet(list.Get(), index);
    if (first == nullptr) continue;
    const Json::Value& text = first->append(Json::Value(entry != nullptr ? entry : ""));
    if (second != nullptr) second->append(text);
  }
  return -1;
}

#include "state_schema.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>

#include "sim/device.h"
#include "sim/json.h"

namespace sim {
namespace state_schema {
namespace {

constexpr std::uint32_t kMaxVlanId = 4094;
constexpr std::size_t kMaxItemDigits = 9;

// The feasibility library's check types, as the file names them.
const std::pair<const char*, int> kCheckTypes[] = {{"hard", kCheckHard}, {"soft", kCheckSoft}};

const char kEthernet[] = "ethernet";
const char kVlan[] = "vlan";
const char kOvsMaster[] = "ovs-master";

// A place in the text, for messages that say where its shape is wrong. The place is only
// spelled out when a message needs it.
struct Where {
  const std::string& name;
  const Where* parent;
  enum Kind { kTop, kMember, kKey, kIndex } kind;
  std::string step;

  Where Member(const std::string& member) const { return {name, this, kMember, member}; }
  Where Key(const std::string& key) const { return {name, this, kKey, key}; }
  Where Index(Json::ArrayIndex index) const { return {name, this, kIndex, std::to_string(index)}; }

  std::string Path() const {
    if (kind == kTop) return "";
    const std::string before = parent->Path();
    if (kind == kMember) return before.empty() ? step : before + "." + step;
    if (kind == kKey) return before + "[" + json::Quote(step) + "]";
    return before + "[" + step + "]";
  }
  [[noreturn]] void Fail(const std::string& problem) const {
    const std::string path = Path();
    throw StateError(name + ": " + (path.empty() ? "the top level" : path) + " " + problem);
  }
};

void ExpectObject(const Json::Value& value, const Where& where) {
  if (!value.isObject()) where.Fail("must be a JSON object");
}

void ExpectOnly(const Json::Value& object, const Where& where,
                std::initializer_list<const char*> names) {
  for (auto member = object.begin(); member != object.end(); ++member) {
    const std::string name = member.name();
    if (std::none_of(names.begin(), names.end(), [&](const char* known) { return name == known; }))
      where.Fail("has an unknown member " + json::Quote(name));
  }
}

// The file's bytes are UTF-8, but a \u escape of half a surrogate pair decodes to bytes that
// are not, and could never be written back.
const std::string& ExpectText(const std::string& text, const Where& where) {
  if (!json::IsUtf8(text)) where.Fail("must be UTF-8 text, not hold a lone surrogate");
  return text;
}

std::string ExpectString(const Json::Value& value, const Where& where) {
  if (!value.isString()) where.Fail("must be a string");
  return ExpectText(value.asString(), where);
}

// A key that names what the state holds; what the Where says of it is checked as text.
std::string KeyOf(const Json::Value::const_iterator& member, const Where& where) {
  const std::string name = member.name();
  ExpectText(name, where.Key(name));
  return name;
}

void ParseRegistry(const Json::Value& registry, const Where& where, DeviceState& state) {
  ExpectObject(registry, where);
  for (auto registrant = registry.begin(); registrant != registry.end(); ++registrant) {
    const std::string name = KeyOf(registrant, where);
    const Where at = where.Key(name);
    ExpectObject(*registrant, at);
    Interfaces& interfaces = state.registry[name];
    for (auto mode = registrant->begin(); mode != registrant->end(); ++mode) {
      const std::string ifname = KeyOf(mode, at);
      interfaces[ifname] = ExpectString(*mode, at.Key(ifname));
    }
  }
}

void ParseVlan(const std::string& name, const Json::Value& vlan, const Where& where,
               DeviceState& state) {
  ExpectOnly(vlan, where, {"type", "vlan_id", "lower"});
  const Json::Value& id = vlan["vlan_id"];
  if (!id.isUInt() || id.asUInt() < 1 || id.asUInt() > kMaxVlanId)
    where.Member("vlan_id").Fail("must be a VLAN id from 1 to " + std::to_string(kMaxVlanId));
  const std::string lower = ExpectString(vlan["lower"], where.Member("lower"));
  // The record holds the name up to its first NUL.
  if (lower.empty() || lower.size() > kMaxLowerName || lower.find('\0') != std::string::npos) {
    where.Member("lower").Fail("must be an interface name of 1 to " +
                               std::to_string(kMaxLowerName) + " bytes, without NUL");
  }
  state.vlans[name] = MakeVlanRecord(id.asUInt(), lower);
}

void ParseInterface(const std::string& name, const Json::Value& interface, const Where& where,
                    DeviceState& state) {
  ExpectObject(interface, where);
  const std::string type = ExpectString(interface["type"], where.Member("type"));
  if (type == kVlan) return ParseVlan(name, interface, where, state);
  ExpectOnly(interface, where, {"type"});
  if (type == kEthernet) {
    state.ethernet_ports.insert(name);
  } else if (type == kOvsMaster) {
    state.masters.insert(name);
  } else {
    where.Member("type").Fail(std::string("must be \"") + kEthernet + "\", \"" + kVlan +
                              "\" or \"" + kOvsMaster + "\"");
  }
}

void ParseInterfaces(const Json::Value& interfaces, const Where& where, DeviceState& state) {
  ExpectObject(interfaces, where);
  for (auto interface = interfaces.begin(); interface != interfaces.end(); ++interface) {
    const std::string name = KeyOf(interface, where);
    ParseInterface(name, *interface, where.Key(name), state);
  }
}

std::vector<Entry> ParseEntries(const Json::Value& list, const Where& where) {
  if (!list.isArray()) where.Fail("must be an array of strings");
  std::vector<Entry> entries;
  entries.reserve(list.size());
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    if (list[i].isNull()) {
      entries.emplace_back();
    } else {
      entries.emplace_back(ExpectString(list[i], where.Index(i)));
    }
  }
  return entries;
}

void ParseFeasibility(const Json::Value& feasibility, const Where& where, DeviceState& state) {
  ExpectObject(feasibility, where);
  for (auto item = feasibility.begin(); item != feasibility.end(); ++item) {
    const std::string number = item.name();
    const Where at = where.Key(number);
    // One spelling an item, as the file is written: "9", never "09".
    if (number.empty() || number.size() > kMaxItemDigits ||
        number.find_first_not_of("0123456789") != std::string::npos ||
        (number.size() > 1 && number.front() == '0'))
      at.Fail("is not keyed by an item number in decimal without leading zeros");
    ExpectObject(*item, at);
    ExpectOnly(*item, at, {"hard", "soft"});
    for (const auto& [kind, type] : kCheckTypes) {
      if (item->isMember(kind)) {
        state.feasibility[{std::stoi(number), type}] = ParseEntries((*item)[kind], at.Member(kind));
      }
    }
  }
}

Json::Value ParseText(const std::string& name, const std::string& text) {
  try {
    return json::Parse(text, json::Writer::kHandEdited);
  } catch (const std::invalid_argument& e) {
    throw StateError(name + ": not valid JSON: " + e.what());
  }
}

Json::Value Typed(const char* type) {
  Json::Value interface(Json::objectValue);
  interface["type"] = type;
  return interface;
}

Json::Value VlanJson(const VlanRecord& record) {
  std::uint32_t id = 0;
  std::memcpy(&id, record.data() + kVlanIdOffset, sizeof id);
  const char* lower = reinterpret_cast<const char*>(record.data() + kVlanNameOffset);
  Json::Value vlan = Typed(kVlan);
  vlan["vlan_id"] = id;
  vlan["lower"] = std::string(lower, strnlen(lower, kMaxLowerName));
  return vlan;
}

Json::Value InterfacesJson(const DeviceState& state) {
  Json::Value interfaces(Json::objectValue);
  for (const std::string& name : state.ethernet_ports) interfaces[name] = Typed(kEthernet);
  for (const auto& [name, record] : state.vlans) interfaces[name] = VlanJson(record);
  // A name that is a master as well is written as one: the SDK is asked about masters first.
  for (const std::string& name : state.masters) interfaces[name] = Typed(kOvsMaster);
  return interfaces;
}

Json::Value FeasibilityJson(const DeviceState& state) {
  Json::Value items(Json::objectValue);
  for (const auto& item : state.feasibility) {
    const auto& [key, entries] = item;
    const int check_type = key.second;
    const auto type = std::find_if(std::begin(kCheckTypes), std::end(kCheckTypes),
                                   [&](const auto& check) { return check.second == check_type; });
    if (type == std::end(kCheckTypes)) continue;
    Json::Value& list = items[std::to_string(key.first)][type->first];
    list = Json::Value(Json::arrayValue);
    for (const Entry& entry : entries) list.append(entry ? Json::Value(*entry) : Json::Value());
  }
  return items;
}

// An object that holds objects or arrays gets a member a line, indented by two spaces; all
// else goes on one line.
void Indented(const Json::Value& value, const std::string& indent, std::string& out) {
  const bool nested = std::any_of(value.begin(), value.end(), [](const Json::Value& member) {
    return member.isObject() || member.isArray();
  });
  if (!value.isObject() || !nested) return json::AppendCompact(value, out);
  out += "{\n";
  for (auto member = value.begin(); member != value.end(); ++member) {
    if (member != value.begin()) out += ",\n";
    out += indent + "  ";
    json::AppendQuoted(member.name(), out);
    out += ": ";
    Indented(*member, indent + "  ", out);
  }
  out += "\n" + indent + "}";
}

}  // namespace

DeviceState Parse(const std::string& name, const std::string& text) {
  const Json::Value root = ParseText(name, text);
  const Where top{name, nullptr, Where::kTop, ""};
  ExpectObject(root, top);
  ExpectOnly(root, top, {"ovs_running", "registry", "interfaces", "feasibility"});
  DeviceState state;
  if (root.isMember("ovs_running")) {
    if (!root["ovs_running"].isBool()) top.Member("ovs_running").Fail("must be true or false");
    state.ovs_running = root["ovs_running"].asBool();
  }
  if (root.isMember("registry")) ParseRegistry(root["registry"], top.Member("registry"), state);
  if (root.isMember("interfaces"))
    ParseInterfaces(root["interfaces"], top.Member("interfaces"), state);
  if (root.isMember("feasibility"))
    ParseFeasibility(root["feasibility"], top.Member("feasibility"), state);
  return state;
}

std::string Render(const DeviceState& state) {
  Json::Value root(Json::objectValue);
  root["ovs_running"] = state.ovs_running;
  Json::Value& registry = root["registry"] = Json::Value(Json::objectValue);
  for (const auto& [name, interfaces] : state.registry) {
    Json::Value& modes = registry[name] = Json::Value(Json::objectValue);
    for (const auto& [ifname, mode] : interfaces) modes[ifname] = mode;
  }
  root["interfaces"] = InterfacesJson(state);
  root["feasibility"] = FeasibilityJson(state);
  std::string text;
  Indented(root, "", text);
  return text + "\n";
}

DeviceState Fresh() {
  DeviceState state;
  state.ethernet_ports = {"eth0", "eth1"};
  state.vlans["eth0.10"] = MakeVlanRecord(10, "eth0");
  state.masters.insert("br0");
  return state;
}

}  // namespace state_schema
}  // namespace sim

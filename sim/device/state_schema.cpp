/*
 * Converts between the device's state and its JSON text. On the way in, the text becomes a JsonCpp
 * value, and the parsing functions walk it top down, each checking the shape before it reads and
 * filling one shared DeviceState. A Where travels with them, linked to the one above it, so that a
 * failed check can name the exact place in its StateError. On the way out, Render builds no JSON
 * value: it appends to a single string through TextWriter, in nested callbacks that run at once,
 * so the order of the calls is the order of the text.
 */
#include "state_schema.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <stdexcept>

#include "sim/device_errors.h"
#include "sim/json.h"
#include "sim/state_text.h"

namespace sim {
namespace state_schema {
namespace {

constexpr std::uint32_t kMaxVlanId = 4094;
// Nine digits reach at most 999999999, which fits a 32-bit int, so std::stoi in ParseFeasibility
// cannot overflow.
constexpr std::size_t kMaxItemDigits = 9;

// The feasibility library's check types, as the file names them.
const std::pair<const char*, int> kCheckTypes[] = {{"hard", kCheckHard}, {"soft", kCheckSoft}};

const char kEthernet[] = "ethernet";
const char kVlan[] = "vlan";
const char kOvsMaster[] = "ovs-master";

// A place in the text, for messages that say where its shape is wrong. The place is only
// spelled out when a message needs it.
struct Where {
  // Both the name and the parent are borrowed, so a Where must not outlive the one it was made
  // from. One made within a call's arguments lasts until that call returns, which is long enough
  // for the parsers below.
  const std::string& name;
  const Where* parent;
  enum Kind { kTop, kMember, kKey, kIndex } kind;
  // Held by value, since Index passes a string that ends with its statement.
  std::string step;

  Where Member(const std::string& member) const { return {name, this, kMember, member}; }
  Where Key(const std::string& key) const { return {name, this, kKey, key}; }
  Where Index(Json::ArrayIndex index) const { return {name, this, kIndex, std::to_string(index)}; }

  // Built from the top down by recursion. For the id of a VLAN, kTop gives nothing, the member
  // "interfaces" stands without a dot because nothing precedes it, the key adds its quoted name in
  // brackets, and the last member adds a dot: interfaces["eth0.10"].vlan_id. An index goes in
  // brackets unquoted, as in feasibility["9"].hard[2].
  std::string Path() const {
    if (kind == kTop) return "";
    const std::string before = parent->Path();
    if (kind == kMember) return before.empty() ? step : before + "." + step;
    if (kind == kKey) return before + "[" + json::Quote(step) + "]";
    return before + "[" + step + "]";
  }
  // Never returns, so the code after a check can rely on what was checked.
  [[noreturn]] void Fail(const std::string& problem) const {
    const std::string path = Path();
    throw StateError(name + ": " + (path.empty() ? "the top level" : path) + " " + problem);
  }
};

// Comes before members are looked up by name: JsonCpp does not allow that on a string, number or
// array.
void ExpectObject(const Json::Value& value, const Where& where) {
  if (!value.isObject()) where.Fail("must be a JSON object");
}

// A misspelt member is refused rather than ignored, since Render writes only what the state holds
// and the next save would drop it. Members that are missing are not noticed here; the caller's own
// checks find those.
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
  // ExpectText hands back a reference to asString's temporary; returning by value copies the text
  // before that temporary ends.
  return ExpectText(value.asString(), where);
}

// A key that names what the state holds; what the Where says of it is checked as text.
std::string KeyOf(const Json::Value::const_iterator& member, const Where& where) {
  std::string name = member.name();
  ExpectText(name, where.Key(name));
  return name;
}

void ParseRegistry(const Json::Value& registry, const Where& where, DeviceState& state) {
  ExpectObject(registry, where);
  for (auto registrant = registry.begin(); registrant != registry.end(); ++registrant) {
    const std::string name = KeyOf(registrant, where);
    const Where at = where.Key(name);
    ExpectObject(*registrant, at);
    // Creates the registrant's entry before its modes are read, so one with an empty object is
    // kept with no interfaces.
    Interfaces& interfaces = state.registry[name];
    for (auto mode = registrant->begin(); mode != registrant->end(); ++mode) {
      const std::string ifname = KeyOf(mode, at);
      interfaces[ifname] = ExpectString(*mode, at.Key(ifname));
    }
  }
}

void ParseVlan(const std::string& name, const Json::Value& vlan, const Where& where,
               DeviceState& state) {
  // "type" is listed although ParseInterface has read it already, because the whole object is
  // checked here.
  ExpectOnly(vlan, where, {"type", "vlan_id", "lower"});
  // A missing member reads as JSON null, which is no unsigned integer, so absence fails the same
  // check as a wrong value. The same goes for "lower", which is then reported as not being a
  // string.
  const Json::Value& id = vlan["vlan_id"];
  // isUInt is asked first because asUInt throws JsonCpp's own exception on a value it cannot
  // convert, such as -1 or a string. Then 1 and 4094 pass, 0 and 4095 do not.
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
  // Read before the members are checked, since the type decides which of them are allowed.
  const std::string type = ExpectString(interface["type"], where.Member("type"));
  if (type == kVlan) return ParseVlan(name, interface, where, state);
  // Only a VLAN has more to say than its type: an ethernet port with a "vlan_id" is refused for an
  // unknown member. This runs before the type itself is judged, so an unknown type with extra
  // members is reported for the member first.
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

// An object holds each name once, so a parsed state has an interface in just one of its three
// containers.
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
      // A null becomes an entry without a value, distinct from an empty string, and WriteEntries
      // turns it back into null.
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
    // A second spelling would meet the first at the same key of the state and overwrite its lists.
    // The digit check also refuses a lone surrogate, so KeyOf is not needed.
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
      // Presence is what counts, not the value: "hard": null reaches ParseEntries and is refused,
      // while an absent "hard" adds nothing. An item with neither list leaves no trace in the
      // state, but an empty array is kept as an empty list.
      if (item->isMember(kind)) {
        state.feasibility[{std::stoi(number), type}] = ParseEntries((*item)[kind], at.Member(kind));
      }
    }
  }
}

// Syntax errors are turned into StateError too, so that callers of Parse meet the same exception
// for bad JSON as for a wrong shape.
Json::Value ParseText(const std::string& name, const std::string& text) {
  try {
    return json::Parse(text, json::Writer::kHandEdited);
  } catch (const std::invalid_argument& e) {
    throw StateError(name + ": not valid JSON: " + e.what());
  }
}

// The file's text is written straight from the state, never through a JSON value of it, which
// would take many times the text's size. Members go in byte order, as JsonCpp orders them; an
// object that holds objects or arrays gets one member per line, indented by two spaces; all
// else goes on one line.
class TextWriter {
 public:
  // The string stays the caller's and must outlive the writer. Callbacks may also append to it
  // directly between the writer's own calls.
  explicit TextWriter(std::string& out) : out_(out) {}

  // An object of one member per line: members(member) calls member(name, write) for each
  // member in order, and write(indent) writes its value.
  template <typename Members>
  void Nested(const std::string& indent, Members members) {
    // The opening brace waits for the first member, so the count tells at the end whether anything
    // was written: none gives "{}" on the same line, otherwise the closing brace goes on a line of
    // its own at the object's indent. Each nested object has a count of its own.
    std::size_t count = 0;
    members([&](const std::string& name, auto write_value) {
      out_ += count++ == 0 ? "{\n" : ",\n";
      out_ += indent + "  ";
      json::AppendQuoted(name, out_);
      out_ += ": ";
      // The value gets its member's indent, which is where a nested object puts its closing brace.
      write_value(indent + "  ");
    });
    out_ += count == 0 ? "{}" : "\n" + indent + "}";
  }

  // One "name": value of a compact object.
  void Flat(std::size_t index, const std::string& name, const std::string& value) {
    // The index only decides the separator; the braces are the caller's to write. The value is
    // appended as it stands, so it must already be JSON, quoted if it is a string.
    out_ += index == 0 ? "" : ", ";
    json::AppendQuoted(name, out_);
    out_ += ": ";
    out_ += value;
  }

  std::string& Out() { return out_; }

 private:
  std::string& out_;
};

void WriteModes(const Interfaces& interfaces, std::string& out) {
  out += '{';
  std::size_t index = 0;
  TextWriter writer(out);
  for (const auto& [ifname, mode] : interfaces) writer.Flat(index++, ifname, json::Quote(mode));
  out += '}';
}

// Exactly one of type and vlan is set, as ForEachInterface passes them; type is dereferenced
// whenever vlan is null.
void WriteInterface(const std::string* type, const VlanRecord* vlan, std::string& out) {
  TextWriter writer(out);
  out += '{';
  if (vlan == nullptr) {
    writer.Flat(0, "type", json::Quote(*type));
  } else {
    // Flat does not sort, so byte order is kept by hand here: lower, type, vlan_id.
    writer.Flat(0, "lower", json::Quote(LowerName(*vlan)));
    writer.Flat(1, "type", json::Quote(kVlan));
    writer.Flat(2, "vlan_id", std::to_string(VlanId(*vlan)));
  }
  out += '}';
}

// Every interface in name order, with what the SDK is asked first: a master, then a VLAN, then
// an Ethernet port.
template <typename Visit>
void ForEachInterface(const DeviceState& state, Visit visit) {
  // Strings rather than the character arrays, because visit takes a pointer to a std::string.
  static const std::string ethernet = kEthernet;
  static const std::string master = kOvsMaster;
  auto port = state.ethernet_ports.begin();
  auto vlan = state.vlans.begin();
  auto bridge = state.masters.begin();
  // A three-way merge: every pass visits the smallest name at the head of the containers, which
  // relies on all three being sorted the same way. For the device of Fresh the passes give br0,
  // eth0, eth0.10, eth1.
  for (;;) {
    const std::string* port_name = port == state.ethernet_ports.end() ? nullptr : &*port;
    const std::string* vlan_name = vlan == state.vlans.end() ? nullptr : &vlan->first;
    const std::string* master_name = bridge == state.masters.end() ? nullptr : &*bridge;
    const std::string* name = nullptr;
    for (const std::string* candidate : {port_name, vlan_name, master_name}) {
      if (candidate != nullptr && (name == nullptr || *candidate < *name)) name = candidate;
    }
    if (name == nullptr) return;
    const std::string& current = *name;
    const bool is_port = port_name != nullptr && *port_name == current;
    const bool is_vlan = vlan_name != nullptr && *vlan_name == current;
    const bool is_master = master_name != nullptr && *master_name == current;
    if (is_master) {
      visit(current, &master, nullptr);
    } else if (is_vlan) {
      visit(current, nullptr, &vlan->second);
    } else {
      visit(current, &ethernet, nullptr);
    }
    // Each container that holds the name moves on, not just the one visited. A name that is both a
    // master and a VLAN is thus written once, as the master; otherwise it would come up again as a
    // duplicate member. A step of 0 leaves an iterator at its end untouched.
    port = std::next(port, is_port ? 1 : 0);
    vlan = std::next(vlan, is_vlan ? 1 : 0);
    bridge = std::next(bridge, is_master ? 1 : 0);
  }
}

void WriteEntries(const std::vector<Entry>& entries, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += i == 0 ? "" : ", ";
    if (entries[i]) {
      json::AppendQuoted(*entries[i], out);
    } else {
      out += "null";
    }
  }
  out += ']';
}

// Null for a type that the file has no name for; FeasibilityByName leaves such entries out.
const char* CheckTypeName(int type) {
  for (const auto& [name, value] : kCheckTypes) {
    if (value == type) return name;
  }
  return nullptr;
}

// The feasibility entries by item, the items in the order of their decimal names.
std::map<std::string, std::map<std::string, const std::vector<Entry>*>> FeasibilityByName(
    const DeviceState& state) {
  // Keyed by text because the members go in byte order, where item "10" comes before "9", unlike
  // the numeric order of the state's keys. The lists are pointed to, not copied, so the result is
  // good only while the state stays unchanged.
  std::map<std::string, std::map<std::string, const std::vector<Entry>*>> items;
  for (const auto& [key, entries] : state.feasibility) {
    if (const char* type = CheckTypeName(key.second))
      items[std::to_string(key.first)][type] = &entries;
  }
  return items;
}

}  // namespace

DeviceState Parse(const std::string& name, const std::string& text) {
  const Json::Value root = ParseText(name, text);
  const Where top{name, nullptr, Where::kTop, ""};
  ExpectObject(root, top);
  ExpectOnly(root, top, {"ovs_running", "registry", "interfaces", "feasibility"});
  // Every top-level member is optional, and an absent one leaves what a new DeviceState holds. The
  // state is local until it is complete, so a text refused halfway gives the caller nothing of it.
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

// The four top-level members are written even when empty, as in "registry": {}. Their byte order
// comes from the order of the calls below, so a new member must be put in its place by hand and
// also be made known to Parse.
std::string Render(const DeviceState& state) {
  std::string out;
  TextWriter writer(out);
  writer.Nested("", [&](const auto& member) {
    member("feasibility", [&](const std::string& indent) {
      writer.Nested(indent, [&](const auto& item) {
        // The map returned here lives until the loop ends, and the callbacks that refer to it run
        // within the loop.
        for (const auto& numbered : FeasibilityByName(state)) {
          item(numbered.first, [&](const std::string& inner) {
            writer.Nested(inner, [&](const auto& list) {
              for (const auto& typed : numbered.second)
                list(typed.first, [&](const std::string&) { WriteEntries(*typed.second, out); });
            });
          });
        }
      });
    });
    member("interfaces", [&](const std::string& indent) {
      writer.Nested(indent, [&](const auto& interface) {
        ForEachInterface(
            state, [&](const std::string& name, const std::string* type, const VlanRecord* vlan) {
              interface(name, [&](const std::string&) { WriteInterface(type, vlan, out); });
            });
      });
    });
    member("ovs_running", [&](const std::string&) { out += state.ovs_running ? "true" : "false"; });
    member("registry", [&](const std::string& indent) {
      writer.Nested(indent, [&](const auto& registrant) {
        for (const auto& entry : state.registry)
          registrant(entry.first, [&](const std::string&) { WriteModes(entry.second, out); });
      });
    });
  });
  out += '\n';
  // The text grew by doubling; one that is kept should not hold twice its size.
  if (out.capacity() - out.size() > out.size() / 8) return std::string(out);
  // Spare room of up to an eighth is accepted, without a copy: 8000 bytes of text may keep 1000
  // unused, but with a capacity of 16000 the copy above is returned instead.
  return out;
}

DeviceState Fresh() {
  DeviceState state;
  state.ethernet_ports = {"eth0", "eth1"};
  // The name is only a key here; the VLAN's id and lower interface come from the record and are
  // not read out of "eth0.10".
  state.vlans["eth0.10"] = MakeVlanRecord(10, "eth0");
  state.masters.insert("br0");
  return state;
}

}  // namespace state_schema

std::string StateFileText(const DeviceState& state) { return state_schema::Render(state); }

// For text that is not read from a state file: messages call it "device state", and a refusal
// arrives as StateRefused with the same wording. The text [] gives "device state: the top level
// must be a JSON object".
DeviceState ParseState(const std::string& text) {
  try {
    return state_schema::Parse("device state", text);
  } catch (const StateError& e) {
    throw StateRefused(e.what());
  }
}

}  // namespace sim

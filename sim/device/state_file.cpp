#include "state_file.h"

#include <fcntl.h>
#include <json/reader.h>
#include <json/writer.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <utility>

namespace sim {
namespace state_file {
namespace {

constexpr std::uint32_t kMaxVlanId = 4094;
constexpr std::size_t kMaxLowerName = kVlanRecordSize - kVlanNameOffset - 1;  // room for the NUL

// The feasibility library's check types, as the file names them.
const std::pair<const char*, int> kCheckTypes[] = {{"hard", 1}, {"soft", 2}};

const char kEthernet[] = "ethernet";
const char kVlan[] = "vlan";
const char kOvsMaster[] = "ovs-master";

std::string SystemError(const std::string& what, const std::string& file) {
  return "cannot " + what + " " + file + ": " + std::strerror(errno);
}

// A file descriptor, closed with the object.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

bool WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno != EINTR) return false;
    if (written > 0) done += static_cast<std::size_t>(written);
  }
  return true;
}

std::string Scalar(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

std::string Quoted(const std::string& text) { return Scalar(Json::Value(text)); }

// On one line, with a space after every colon and comma.
std::string OneLine(const Json::Value& value) {
  if (!value.isObject() && !value.isArray()) return Scalar(value);
  std::string out = value.isObject() ? "{" : "[";
  for (auto member = value.begin(); member != value.end(); ++member) {
    if (member != value.begin()) out += ", ";
    if (value.isObject()) out += Quoted(member.name()) + ": ";
    out += OneLine(*member);
  }
  return out + (value.isObject() ? "}" : "]");
}

// An object that holds objects or arrays gets a member a line, indented by two spaces; all
// else goes on one line. Easy to read and to edit by hand.
void Indented(const Json::Value& value, const std::string& indent, std::string& out) {
  const bool nested = std::any_of(value.begin(), value.end(), [](const Json::Value& member) {
    return member.isObject() || member.isArray();
  });
  if (!value.isObject() || !nested) {
    out += OneLine(value);
    return;
  }
  out += "{\n";
  for (auto member = value.begin(); member != value.end(); ++member) {
    if (member != value.begin()) out += ",\n";
    out += indent + "  " + Quoted(member.name()) + ": ";
    Indented(*member, indent + "  ", out);
  }
  out += "\n" + indent + "}";
}

// A place in the file, for messages that say where its shape is wrong.
struct Where {
  const std::string& path;
  std::string at;

  Where Member(const std::string& name) const {
    return {path, at.empty() ? name : at + "." + name};
  }
  Where Key(const std::string& key) const { return {path, at + "[" + Quoted(key) + "]"}; }
  Where Index(Json::ArrayIndex index) const {
    return {path, at + "[" + std::to_string(index) + "]"};
  }
  [[noreturn]] void Fail(const std::string& problem) const {
    throw StateError("state file " + path + ": " + (at.empty() ? "the top level" : at) + " " +
                     problem);
  }
};

void ExpectObject(const Json::Value& value, const Where& where) {
  if (!value.isObject()) where.Fail("must be a JSON object");
}

void ExpectOnly(const Json::Value& object, const Where& where,
                std::initializer_list<const char*> names) {
  for (const std::string& member : object.getMemberNames()) {
    if (std::none_of(names.begin(), names.end(), [&](const char* name) { return member == name; }))
      where.Fail("has an unknown member " + Quoted(member));
  }
}

std::string ExpectString(const Json::Value& value, const Where& where) {
  if (!value.isString()) where.Fail("must be a string");
  return value.asString();
}

void ParseRegistry(const Json::Value& registry, const Where& where, Device& device) {
  ExpectObject(registry, where);
  for (auto registrant = registry.begin(); registrant != registry.end(); ++registrant) {
    const Where at = where.Key(registrant.name());
    ExpectObject(*registrant, at);
    Interfaces& interfaces = device.registry[registrant.name()];
    for (auto mode = registrant->begin(); mode != registrant->end(); ++mode)
      interfaces[mode.name()] = ExpectString(*mode, at.Key(mode.name()));
  }
}

void ParseVlan(const std::string& name, const Json::Value& vlan, const Where& where,
               Device& device) {
  ExpectOnly(vlan, where, {"type", "vlan_id", "lower"});
  const Json::Value& id = vlan["vlan_id"];
  if (!id.isUInt() || id.asUInt() < 1 || id.asUInt() > kMaxVlanId)
    where.Member("vlan_id").Fail("must be a VLAN id from 1 to " + std::to_string(kMaxVlanId));
  const std::string lower = ExpectString(vlan["lower"], where.Member("lower"));
  if (lower.empty() || lower.size() > kMaxLowerName) {
    where.Member("lower").Fail("must be an interface name of 1 to " +
                               std::to_string(kMaxLowerName) + " bytes");
  }
  device.vlans[name].record = MakeVlanRecord(id.asUInt(), lower);
}

void ParseInterface(const std::string& name, const Json::Value& interface, const Where& where,
                    Device& device) {
  ExpectObject(interface, where);
  const std::string type = ExpectString(interface["type"], where.Member("type"));
  if (type == kVlan) return ParseVlan(name, interface, where, device);
  ExpectOnly(interface, where, {"type"});
  if (type == kEthernet) {
    device.ethernet_ports.insert(name);
  } else if (type == kOvsMaster) {
    device.masters[name] = 1;
  } else {
    where.Member("type").Fail(std::string("must be \"") + kEthernet + "\", \"" + kVlan +
                              "\" or \"" + kOvsMaster + "\"");
  }
}

void ParseInterfaces(const Json::Value& interfaces, const Where& where, Device& device) {
  ExpectObject(interfaces, where);
  for (auto interface = interfaces.begin(); interface != interfaces.end(); ++interface)
    ParseInterface(interface.name(), *interface, where.Key(interface.name()), device);
}

std::vector<Entry> ParseEntries(const Json::Value& list, const Where& where) {
  if (!list.isArray()) where.Fail("must be an array of strings");
  std::vector<Entry> entries;
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    if (list[i].isNull()) {
      entries.emplace_back();
    } else {
      entries.emplace_back(ExpectString(list[i], where.Index(i)));
    }
  }
  return entries;
}

void ParseFeasibility(const Json::Value& feasibility, const Where& where, Device& device) {
  ExpectObject(feasibility, where);
  for (auto item = feasibility.begin(); item != feasibility.end(); ++item) {
    const std::string number = item.name();
    const Where at = where.Key(number);
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != number.npos)
      at.Fail("is not keyed by an item number");
    ExpectObject(*item, at);
    ExpectOnly(*item, at, {"hard", "soft"});
    for (const auto& [kind, type] : kCheckTypes) {
      if (item->isMember(kind)) {
        device.feasibility.entries[{std::stoi(number), type}] =
            ParseEntries((*item)[kind], at.Member(kind));
      }
    }
  }
}

// base without the part that the file holds.
Device Cleared(Device base) {
  base.ovs_running = false;
  base.registry.clear();
  base.masters.clear();
  base.vlans.clear();
  base.ethernet_ports.clear();
  base.feasibility.entries.clear();
  return base;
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

Json::Value InterfacesJson(const Device& device) {
  Json::Value interfaces(Json::objectValue);
  for (const std::string& name : device.ethernet_ports) interfaces[name] = Typed(kEthernet);
  for (const auto& [name, vlan] : device.vlans) interfaces[name] = VlanJson(vlan.record);
  // A name that is a master as well is written as one: the SDK is asked about masters first.
  for (const auto& [name, result] : device.masters) {
    if (result != 0) interfaces[name] = Typed(kOvsMaster);
  }
  return interfaces;
}

Json::Value FeasibilityJson(const Feasibility& feasibility) {
  Json::Value items(Json::objectValue);
  for (const auto& item : feasibility.entries) {
    const int check_type = item.first.second;
    const auto type = std::find_if(std::begin(kCheckTypes), std::end(kCheckTypes),
                                   [&](const auto& check) { return check.second == check_type; });
    if (type == std::end(kCheckTypes)) continue;
    Json::Value& list = items[std::to_string(item.first.first)][type->first];
    list = Json::Value(Json::arrayValue);
    for (const Entry& entry : item.second) {
      list.append(entry ? Json::Value(*entry) : Json::Value());
    }
  }
  return items;
}

std::string Render(const Device& device) {
  Json::Value root(Json::objectValue);
  root["ovs_running"] = device.ovs_running;
  Json::Value& registry = root["registry"] = Json::Value(Json::objectValue);
  for (const auto& [name, interfaces] : device.registry) {
    Json::Value& modes = registry[name] = Json::Value(Json::objectValue);
    for (const auto& [ifname, mode] : interfaces) modes[ifname] = mode;
  }
  root["interfaces"] = InterfacesJson(device);
  root["feasibility"] = FeasibilityJson(device.feasibility);
  std::string text;
  Indented(root, "", text);
  return text + "\n";
}

}  // namespace

Lock::Lock(const std::string& path, Kind kind)
    : fd_(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
  if (fd_ < 0) throw StateError(SystemError("open the lock file", path + ".lock"));
  while (flock(fd_, kind == kShared ? LOCK_SH : LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const std::string error = SystemError("lock", path + ".lock");
    close(fd_);
    throw StateError(error);
  }
}

Lock::~Lock() { close(fd_); }

std::optional<std::string> Read(const std::string& path) {
  const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw StateError(SystemError("open state file", path));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(file.Get(), buffer, sizeof buffer);
    if (got == 0) return text;
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (errno != EINTR) {
      throw StateError(SystemError("read state file", path));
    }
  }
}

Device Parse(const std::string& path, const std::string& text, Device base) {
  Json::Value root;
  std::string errors;
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const Json::Exception& e) {  // nesting deeper than the reader's stack limit
    errors = e.what();
  }
  if (!parsed) {
    std::replace(errors.begin(), errors.end(), '\n', ' ');
    throw StateError("state file " + path +
                     ": not valid JSON: " + errors.substr(0, errors.find_last_not_of(' ') + 1));
  }
  const Where top{path, ""};
  ExpectObject(root, top);
  ExpectOnly(root, top, {"ovs_running", "registry", "interfaces", "feasibility"});
  Device device = Cleared(std::move(base));
  if (root.isMember("ovs_running")) {
    if (!root["ovs_running"].isBool()) top.Member("ovs_running").Fail("must be true or false");
    device.ovs_running = root["ovs_running"].asBool();
  }
  if (root.isMember("registry")) ParseRegistry(root["registry"], top.Member("registry"), device);
  if (root.isMember("interfaces"))
    ParseInterfaces(root["interfaces"], top.Member("interfaces"), device);
  if (root.isMember("feasibility"))
    ParseFeasibility(root["feasibility"], top.Member("feasibility"), device);
  return device;
}

Device Fresh(Device base) {
  Device device = Cleared(std::move(base));
  device.ethernet_ports = {"eth0", "eth1"};
  device.vlans["eth0.10"].record = MakeVlanRecord(10, "eth0");
  device.masters["br0"] = 1;
  return device;
}

void Save(const std::string& path, const Device& device) {
  const std::string temporary = path + ".tmp";
  {
    const Descriptor file(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.Get() < 0) throw StateError(SystemError("create", temporary));
    if (!WriteAll(file.Get(), Render(device)) || fsync(file.Get()) != 0) {
      const std::string error = SystemError("write", temporary);
      unlink(temporary.c_str());
      throw StateError(error);
    }
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string error = SystemError("replace state file", path);
    unlink(temporary.c_str());
    throw StateError(error);
  }
  // Makes the rename itself durable. Some file systems cannot sync a folder; the file is whole
  // either way.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const Descriptor directory(
      open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Get() >= 0) fsync(directory.Get());
}

}  // namespace state_file
}  // namespace sim

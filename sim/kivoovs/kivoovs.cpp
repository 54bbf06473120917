// Stand-in OVS library: the registry and running state of the simulated device.
#include "platform/kivoovs.h"

#include "sim/device.h"

namespace {

// "name,{ifname:mode,...}" for the journal; empty while nothing is journaled, since a large
// map makes it long.
std::string Describe(const std::string& name, const sim::Interfaces& interfaces) {
  if (!sim::Recording()) return "";
  std::string text = name + ",{";
  for (const auto& [ifname, mode] : interfaces) {
    if (text.back() != '{') text += ',';
    text.append(ifname).append(1, ':').append(mode);
  }
  return text + '}';
}

}  // namespace

namespace KIVO {
namespace OVS {

int IsOVSRunning() {
  sim::Enter("IsOVSRunning");
  int running = 0;
  sim::Read([&](const sim::Device& d) { running = d.ovs_running ? 1 : 0; });
  return running;
}

int GetAllRegister(std::set<std::string>& names) {
  sim::Enter("GetAllRegister");
  int result = 0;
  sim::Read([&](const sim::Device& d) {
    for (const auto& entry : d.registry) names.insert(entry.first);
    result = d.get_all_register_result;
  });
  return result;
}

// OVS runs while at least one service is registered.
int Register(const std::string& name, const std::map<std::string, std::string>& interfaces) {
  sim::Enter("Register", Describe(name, interfaces));
  int result = 0;
  sim::Modify([&](sim::Device& d) {
    result = d.register_result;
    if (result != 0) return;
    d.registry[name] = interfaces;
    d.ovs_running = true;
  });
  return result;
}

// Withdrawing a name that is not registered succeeds and changes nothing.
int UnRegister(const std::string& name, const std::map<std::string, std::string>& interfaces) {
  sim::Enter("UnRegister", Describe(name, interfaces));
  int result = 0;
  sim::Modify([&](sim::Device& d) {
    result = d.register_result;
    if (result != 0 || d.registry.erase(name) == 0) return;
    d.ovs_running = !d.registry.empty();
  });
  return result;
}

}  // namespace OVS
}  // namespace KIVO

// Stand-in OVS library: the registry and running state of the simulated device.
#include "platform/kivoovs.h"

#include "sim/stand_in.h"

namespace {

// What the registry answers when it refuses a change that the device cannot keep.
constexpr int kRefused = -1;

// A change of the registry, unless a fault makes it fail; journaled with its result.
int ChangeRegistry(const char* function, const std::string& name, const sim::Interfaces& interfaces,
                   const std::function<void(sim::DeviceState&)>& change) {
  sim::Enter(function);
  int result = sim::ActiveFaults()->register_result;
  if (result == 0) {
    const bool applied = sim::Commit([&](sim::DeviceState& state) {
      change(state);
      return true;
    });
    result = applied ? 0 : kRefused;
  }
  sim::Record([&] {
    return sim::JournalEntry{function,
                             sim::json::Quote(name) + ", " + sim::QuoteInterfaces(interfaces),
                             std::to_string(result)};
  });
  return result;
}

}  // namespace

namespace KIVO {
namespace OVS {

int IsOVSRunning() {
  sim::Enter("IsOVSRunning");
  const int running = sim::StateOfCall()->ovs_running ? 1 : 0;
  sim::Record([&] { return sim::JournalEntry{"IsOVSRunning", "", std::to_string(running)}; });
  return running;
}

int GetAllRegister(std::set<std::string>& names) {
  sim::Enter("GetAllRegister");
  // The registry is in the set's order: each name goes in at the end, without a search.
  for (const auto& entry : sim::StateOfCall()->registry) names.insert(names.end(), entry.first);
  const int result = sim::ActiveFaults()->get_all_register_result;
  sim::Record([&] {
    return sim::JournalEntry{"GetAllRegister", "",
                             std::to_string(result) + ", " + sim::QuoteNames(names)};
  });
  return result;
}

// OVS runs while at least one service is registered.
int Register(const std::string& name, const std::map<std::string, std::string>& interfaces) {
  return ChangeRegistry("Register", name, interfaces, [&](sim::DeviceState& state) {
    state.registry.insert_or_assign(name, interfaces);
    state.ovs_running = true;
  });
}

// Withdrawing a name that is not registered succeeds and changes nothing.
int UnRegister(const std::string& name, const std::map<std::string, std::string>& interfaces) {
  return ChangeRegistry("UnRegister", name, interfaces, [&](sim::DeviceState& state) {
    if (state.registry.erase(name) != 0) state.ovs_running = !state.registry.empty();
  });
}

}  // namespace OVS
}  // namespace KIVO

// Stand-in OVS library: the registry and running state of the simulated device.
#include "platform/kivoovs.h"

#include "sim/stand_in.h"

namespace {

// What the registry answers when it refuses a change that the device cannot keep.
constexpr int kRefused = -1;

int Result(bool applied) { return applied ? 0 : kRefused; }

void RecordChange(const char* function, const std::string& name, const sim::Interfaces& interfaces,
                  int result) {
  sim::Record([&] {
    return sim::JournalEntry{function, sim::Quote(name) + ", " + sim::QuoteInterfaces(interfaces),
                             std::to_string(result)};
  });
}

}  // namespace

namespace KIVO {
namespace OVS {

int IsOVSRunning() {
  sim::Enter("IsOVSRunning");
  const int running = sim::State()->ovs_running ? 1 : 0;
  sim::Record([&] { return sim::JournalEntry{"IsOVSRunning", "", std::to_string(running)}; });
  return running;
}

int GetAllRegister(std::set<std::string>& names) {
  sim::Enter("GetAllRegister");
  for (const auto& entry : sim::State()->registry) names.insert(entry.first);
  const int result = sim::ActiveFaults()->get_all_register_result;
  sim::Record([&] {
    return sim::JournalEntry{"GetAllRegister", "",
                             std::to_string(result) + ", " + sim::QuoteNames(names)};
  });
  return result;
}

// OVS runs while at least one service is registered.
int Register(const std::string& name, const std::map<std::string, std::string>& interfaces) {
  sim::Enter("Register");
  int result = sim::ActiveFaults()->register_result;
  if (result == 0) {
    result = Result(sim::Commit([&](sim::DeviceState& state) {
      state.registry[name] = interfaces;
      state.ovs_running = true;
      return true;
    }));
  }
  RecordChange("Register", name, interfaces, result);
  return result;
}

// Withdrawing a name that is not registered succeeds and changes nothing.
int UnRegister(const std::string& name, const std::map<std::string, std::string>& interfaces) {
  sim::Enter("UnRegister");
  int result = sim::ActiveFaults()->register_result;
  if (result == 0) {
    result = Result(sim::Commit([&](sim::DeviceState& state) {
      if (state.registry.erase(name) != 0) state.ovs_running = !state.registry.empty();
      return true;
    }));
  }
  RecordChange("UnRegister", name, interfaces, result);
  return result;
}

}  // namespace OVS
}  // namespace KIVO

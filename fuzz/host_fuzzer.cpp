// What the development host takes from outside: the first byte picks the PARAMS_JSON of call,
// the HTTP request body of serve, or the text of a state file; the rest is that input.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_checks.h"
#include "host.h"
#include "sim/device.h"
#include "sim/table.h"

namespace {

// Accepted parameters are an object, and every method answers them wholly.
void CallParams(const std::string& text) {
  Json::Value params;
  try {
    params = host::ParseObject(text, "PARAMS_JSON");
  } catch (const host::HostError&) {
    return;  // a usage error for the user
  }
  fuzz::Require(params.isObject(), "parameters accepted that are not an object");
  for (const char* method : {"get", "list", "set", "check"}) {
    sim::Reset();
    fuzz::CheckAnswer(fuzz::CallMethod(method, params));
  }
}

// A body is refused with a message that renders as JSON, or names an API, a method and an
// object of parameters.
void ServeBody(const std::string& text) {
  host::CallRequest request;
  try {
    request = host::ParseCallRequest(text);
  } catch (const host::HostError& e) {
    fuzz::Require(!host::ParseObject(host::RenderHostError(e.what()), "the host error")
                       .get("success", true)
                       .asBool(),
                  "a refusal that does not render");
    return;
  }
  fuzz::Require(request.params.isObject(), "a body accepted whose params are not an object");
  if (request.api != "KIVO.Core.Network.OVS") return;
  sim::Reset();
  if (sim::FindRow(GetAPITable(), request.api, request.method) != nullptr)
    fuzz::CheckAnswer(fuzz::CallMethod(request.method, request.params));
}

std::string Slurp(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), {}};
}

// This process's state file in the temporary folder, removed with its lock when the process
// ends.
struct ScratchState {
  std::string path = (std::filesystem::temp_directory_path() /
                      ("ovs_state_fuzz_" + std::to_string(getpid()) + ".json"))
                         .string();
  ScratchState() = default;
  ScratchState(const ScratchState&) = delete;
  ScratchState& operator=(const ScratchState&) = delete;
  ~ScratchState() {
    std::remove(path.c_str());
    std::remove((path + ".lock").c_str());
  }
};

// A state file is refused with a StateError and left as it was, or read; what is then written
// back reads again as the same device.
void StateFile(const std::string& text) {
  static const ScratchState scratch;
  const std::string& path = scratch.path;
  std::ofstream(path, std::ios::trunc) << text;
  sim::Reset();
  try {
    sim::UseStateFile(path);
    sim::Snapshot();
  } catch (const sim::StateError&) {
    fuzz::Require(Slurp(path) == text, "a refused state file was changed");
    return;
  }
  const sim::DeviceState read = sim::Snapshot();
  sim::Modify([](sim::DeviceState& d) { d.ovs_running = !d.ovs_running; });
  sim::Modify([](sim::DeviceState& d) { d.ovs_running = !d.ovs_running; });
  sim::Reset();
  sim::UseStateFile(path);
  const sim::DeviceState again = sim::Snapshot();
  fuzz::Require(again.ovs_running == read.ovs_running && again.registry == read.registry &&
                    again.masters == read.masters && again.ethernet_ports == read.ethernet_ports &&
                    again.feasibility == read.feasibility,
                "the state written back reads as another device");
  sim::Reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      CallParams(text);
      break;
    case 1:
      ServeBody(text);
      break;
    default:
      StateFile(text);
  }
  return 0;
}

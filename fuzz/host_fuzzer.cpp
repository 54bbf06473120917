// What the development host takes from outside: the first byte picks the PARAMS_JSON of call,
// the HTTP request body of serve, or the text of a state file; the rest is that input.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "call_envelope.h"
#include "call_request.h"
#include "fuzz_checks.h"
#include "host_error.h"
#include "json_acceptance.h"
#include "reply.h"
#include "sim/device.h"
#include "sim/table.h"
#include "state_location.h"

namespace {

// Accepted parameters are an object, a JSON text as RFC 8259 has it, as JsonCpp reads it, and
// every method answers them wholly.
void CallParams(const std::string& text) {
  Json::Value params;
  try {
    params = host::ParseObject(text, "PARAMS_JSON");
  } catch (const host::HostError&) {
    return;  // a usage error for the user
  }
  fuzz::Require(params.isObject(), "parameters accepted that are not an object");
  const std::optional<Json::Value> read = ovs_test::ClientReading(text);
  fuzz::Require(read && *read == params,
                "parameters accepted that RFC 8259 refuses, or other than as JsonCpp reads them");
  for (const char* method : {"get", "list", "set", "check"}) {
    sim::Reset();
    fuzz::CheckAnswer(fuzz::CallMethod(method, params));
  }
}

// A body read in its plain shape is read as the general reading reads it.
void PlainAsParsed(const std::string& text, const std::optional<host::CallRequest>& parsed) {
  const std::optional<host::CallRequest> plain = host::PlainCallRequest(text);
  if (!plain) return;
  fuzz::Require(parsed && plain->api == parsed->api && plain->method == parsed->method &&
                    plain->params == parsed->params,
                "a body read in its plain shape other than the general reading reads it");
}

// A body is refused with a message that renders as JSON, or names an API, a method and an
// object of parameters.
void ServeBody(const std::string& text) {
  host::CallRequest request;
  try {
    request = host::ParseCallRequest(text);
  } catch (const host::HostError& e) {
    PlainAsParsed(text, std::nullopt);
    fuzz::Require(!host::ParseObject(host::RenderHostError(e.what()), "the host error")
                       .get("success", true)
                       .asBool(),
                  "a refusal that does not render");
    return;
  }
  fuzz::Require(request.params.isObject(), "a body accepted whose params are not an object");
  PlainAsParsed(text, request);
  if (request.api != "KIVO.Core.Network.OVS") return;
  sim::Reset();
  if (sim::FindRow(GetAPITable(), request.api, request.method) != nullptr)
    fuzz::CheckAnswer(fuzz::CallMethod(request.method, request.params));
}

std::string Slurp(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), {}};
}

// This process's state file, in a folder of its own in the temporary folder, removed with it
// when the process ends. The device watches the file's folder, and a watch is set up in time
// that grows with what the folder has held: the shared temporary folder, after many runs, took
// 30 ms an input.
struct ScratchState {
  std::string folder = MadeFolder();
  std::string path = folder + "/state.json";
  ScratchState() = default;
  ScratchState(const ScratchState&) = delete;
  ScratchState& operator=(const ScratchState&) = delete;
  ~ScratchState() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  static std::string MadeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovs_fuzz_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("host_fuzzer: mkdtemp");
      std::abort();
    }
    return pattern;
  }
};

const std::string& StatePath() {
  static const ScratchState scratch;
  return scratch.path;
}

// A state file is refused with a StateError and left as it was, or read; what is then written
// back reads again as the same device.
void StateFile(const std::string& text) {
  const std::string& path = StatePath();
  std::ofstream(path, std::ios::trunc) << text;
  sim::Reset();
  try {
    sim::UseStateFile(path);
    sim::CommittedState();
  } catch (const sim::StateError&) {
    fuzz::Require(Slurp(path) == text, "a refused state file was changed");
    return;
  }
  const sim::DeviceState read = sim::CommittedState();
  sim::Modify([](sim::DeviceState& d) { d.ovs_running = !d.ovs_running; });
  sim::Modify([](sim::DeviceState& d) { d.ovs_running = !d.ovs_running; });
  sim::Reset();
  sim::UseStateFile(path);
  const sim::DeviceState again = sim::CommittedState();
  fuzz::Require(again == read, "the state written back reads as another device");
  sim::Reset();
}

// The same text as the body of PUT /device is refused, leaving the file as it was, or replaces
// the device, which is then answered as the file's text and reads again as the same device.
void DeviceBody(const std::string& text) {
  const std::string& path = StatePath();
  std::remove(path.c_str());
  sim::Reset();
  sim::UseStateFile(path);
  const std::string before = Slurp(path);
  try {
    sim::ReplaceState(text);
  } catch (const sim::StateRefused&) {
    fuzz::Require(Slurp(path) == before, "a refused device body changed the file");
    return;
  }
  const sim::DeviceState replaced = sim::CommittedState();
  fuzz::Require(*sim::RenderedCommittedState().text == Slurp(path),
                "the device answered is not its file");
  sim::Reset();
  sim::UseStateFile(path);
  fuzz::Require(sim::CommittedState() == replaced, "a device body written reads as another device");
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
      DeviceBody(text);
  }
  return 0;
}

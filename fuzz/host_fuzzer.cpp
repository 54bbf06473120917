// The development host's PARAMS_JSON: any text, parsed and sent to every method.
#include <string>

#include "fuzz_checks.h"
#include "host.h"
#include "sim/device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value params;
  try {
    params = host::ParseObject(text, "PARAMS_JSON");
  } catch (const host::HostError&) {
    return 0;  // reported to the user as a usage error
  }
  fuzz::Require(params.isObject(), "parameters accepted that are not an object");
  for (const char* method : {"get", "list", "set", "check"}) {
    sim::Reset();
    fuzz::CheckAnswer(fuzz::CallMethod(method, params));
  }
  return 0;
}

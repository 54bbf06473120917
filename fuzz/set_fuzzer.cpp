// set, on any request parameters and any answers of the network SDK.
#include <fuzzer/FuzzedDataProvider.h>
#include <json/reader.h>

#include <memory>

#include "fuzz_checks.h"
#include "sim/device.h"
#include "sim/faults.h"

namespace {

// Turns the input bytes into a simulated network, a registry result and request parameters, calls
// "set" on them and requires the reply and the committed registry to match. The network comes
// first, because its interface names are then offered to the parameters, so that elements can hit
// known interfaces. Draws use up the input in order, so adding or moving one changes what an
// existing corpus file tests.
const char* const kModes[] = {"access", "trunk", ""};

// Only the first two cases are booleans; the integer, string and null ones must end in the 4302
// answer.
Json::Value AnyEnable(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return true;
    case 1:
      return false;
    case 2:
      return Json::Value(in.ConsumeIntegral<int>());
    case 3:
      return Json::Value(in.ConsumeRandomLengthString(8));
    default:
      return Json::Value();
  }
}

// A name the SDK knows, or any bytes (embedded NULs and very long names included).
std::string AnyName(FuzzedDataProvider& in, const std::vector<std::string>& known) {
  // The emptiness test keeps known.size() - 1 from wrapping round when the network has no
  // interfaces.
  if (!known.empty() && in.ConsumeBool()) {
    return known[in.ConsumeIntegralInRange<std::size_t>(0, known.size() - 1)];
  }
  return in.ConsumeBool() ? in.ConsumeRandomLengthString(32)
                          : std::string(in.ConsumeIntegralInRange(0, 5000), 'n');
}

Json::Value AnyElement(FuzzedDataProvider& in, const std::vector<std::string>& known) {
  Json::Value element(Json::objectValue);
  // Values 4 and 5 both reach the default, so the element with a name and a mode takes two of the
  // six draws.
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      return Json::Value(in.ConsumeIntegral<int>());
    case 1:
      element["ifname"] = in.ConsumeIntegral<int>();
      break;
    case 2:
      element["mode"] = in.PickValueInArray(kModes);
      break;
    case 3:
      element["ifname"] = AnyName(in, known);
      element["mode"] = Json::Value();
      break;
    default:
      element["ifname"] = AnyName(in, known);
      element["mode"] =
          in.ConsumeBool() ? in.PickValueInArray(kModes) : in.ConsumeRandomLengthString(16);
  }
  return element;
}

std::vector<std::string> SetUpNetwork(FuzzedDataProvider& in) {
  std::vector<std::string> names;
  const int interfaces = in.ConsumeIntegralInRange(0, 6);
  sim::Faults faults;
  faults.register_result = in.ConsumeBool() ? 0 : in.ConsumeIntegral<int>();
  sim::Modify([&](sim::DeviceState& d) {
    for (int i = 0; i < interfaces; ++i) {
      const std::string name = in.ConsumeRandomLengthString(24);
      names.push_back(name);
      if (in.ConsumeBool()) faults.master_results[name] = in.ConsumeIntegral<int>();
      if (in.ConsumeBool()) continue;
      if (!in.ConsumeBool()) faults.vlan_results[name] = in.ConsumeIntegral<int>();
      // Gives fewer bytes when the input runs short; the copy then leaves the record's tail as it
      // was. Names may repeat, and a later record overwrites the earlier one of that name.
      const std::vector<unsigned char> bytes = in.ConsumeBytes<unsigned char>(sim::kVlanRecordSize);
      std::copy(bytes.begin(), bytes.end(), d.vlans[name].begin());
    }
  });
  sim::InjectFaults([&](sim::Faults& f) { f = faults; });
  return names;
}

// Parameters from raw JSON text (anything, non-arrays and deep nesting included), or an
// if_list built from elements of every shape.
Json::Value AnyParams(FuzzedDataProvider& in, const std::vector<std::string>& known) {
  Json::Value params(Json::objectValue);
  if (in.ConsumeBool()) params["enable"] = AnyEnable(in);
  if (in.ConsumeBool()) {
    Json::Value parsed;
    const std::string text = in.ConsumeRandomLengthString(4096);
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    try {
      if (reader->parse(text.data(), text.data() + text.size(), &parsed, nullptr)) {
        params["if_list"] = parsed;
      }
    } catch (const Json::Exception&) {  // nested past the reader's limit
    }
    return params;
  }
  Json::Value& list = params["if_list"] = Json::Value(Json::arrayValue);
  // Once the input is used up, draws return their lowest value, so without the remaining_bytes
  // test the list would fill with copies of one integer.
  for (int n = in.ConsumeIntegralInRange(0, 64); n > 0 && in.remaining_bytes() > 0; --n) {
    list.append(AnyElement(in, known));
  }
  return params;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Inputs can run one after another in one process, so what the last one left must go before this
  // network is set up.
  sim::Reset();
  const std::vector<std::string> known = SetUpNetwork(in);
  const Json::Value params = AnyParams(in, known);
  const KIVO::APIResponse response = fuzz::CallMethod("set", params);
  fuzz::CheckAnswer(response);

  // The answer and the registry follow from "enable" and the registry's result alone.
  const sim::DeviceState device = sim::CommittedState();
  // params is const, so looking up an absent "enable" gives null and adds nothing; absent counts
  // as invalid, as null does.
  const bool valid = params["enable"].isBool();
  const bool accepted = valid && sim::ActiveFaults()->register_result == 0;
  const Json::Value& reply = response.Reply();
  fuzz::Require(reply["success"].asBool() == accepted, "wrong outcome");
  // For example, "enable" true with a register_result of 5 must give 4300, while "enable" as a
  // string must give 4302 whatever the registry's result.
  fuzz::Require(accepted || reply["error"]["code"].asInt() == (valid ? 4300 : 4302), "wrong code");
  fuzz::Require(device.registry.count("HXM") == (accepted && params["enable"].asBool() ? 1 : 0),
                "registry does not match the answer");
  return 0;
}

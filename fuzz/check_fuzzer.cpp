// check, on anything the feasibility library and the string list can report.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_checks.h"
#include "sim/device.h"
#include "sim/faults.h"

namespace {

const sim::ListAction kActions[] = {sim::ListAction::kFill, sim::ListAction::kReplace,
                                    sim::ListAction::kNull};

// Exhausted input yields the lowest value of a range, so it ends in an empty list. About one entry
// in eight keeps its default value; the others get up to 64 bytes, possibly none and not
// necessarily UTF-8.
std::vector<sim::Entry> AnyEntries(FuzzedDataProvider& in) {
  std::vector<sim::Entry> entries(in.ConsumeIntegralInRange(0, 40));
  for (sim::Entry& entry : entries) {
    if (in.ConsumeIntegralInRange(0, 7) != 0) entry = in.ConsumeRandomLengthString(64);
  }
  return entries;
}

// A count of any sign; a positive one is kept near the real number of entries so that an
// over-count is explored without asking for billions of entries.
std::optional<std::int32_t> AnyCount(FuzzedDataProvider& in) {
  // Draws 2 and 3 both reach the default, so positive counts get half the range.
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return std::nullopt;
    case 1:
      return in.ConsumeIntegralInRange<std::int32_t>(INT32_MIN, 0);
    default:
      return in.ConsumeIntegralInRange<std::int32_t>(1, 64);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // One process runs many inputs, so state left by the last would keep a failure from replaying on
  // its input alone.
  sim::Reset();
  sim::Modify([&](sim::DeviceState& d) {
    d.ovs_running = in.ConsumeBool();
    for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i) {
      // The right side is evaluated first, so the entries are drawn before the key. A key drawn
      // twice keeps only the later list.
      d.feasibility[{in.ConsumeIntegralInRange(sim::kItemCreate, sim::kItemDelete),
                     in.ConsumeIntegralInRange(sim::kCheckHard, sim::kCheckSoft)}] = AnyEntries(in);
    }
  });
  sim::InjectFaults([&](sim::Faults& f) {
    f.feasibility_result = in.ConsumeIntegral<int>();
    f.list_action = in.PickValueInArray(kActions);
    f.forced_count = AnyCount(in);
  });
  sim::FailAllocation(in.ConsumeIntegralInRange(0, 3));
  const KIVO::APIResponse response = fuzz::CallMethod("check", Json::Value(Json::objectValue));
  fuzz::CheckAnswer(response);

  const Json::Value& reply = response.Reply();
  // A refusal carries the same object under error.data, so the checks below cover both outcomes.
  const Json::Value& answer = reply["success"].asBool() ? reply["data"] : reply["error"]["data"];
  fuzz::Require(answer["TYPE"] == (sim::CommittedState().ovs_running ? "DELETE" : "CREATE"),
                "wrong TYPE");
  // Neither member being present is accepted.
  fuzz::Require(!(answer.isMember("hard") && answer.isMember("soft")), "both hard and soft");
  fuzz::Require(reply["success"].asBool() || reply["error"]["code"] == 4319, "wrong code");
  return 0;
}

// Stand-in feasibility-check library: reports the entries set on the simulated device.
#include "platform/kivofeasibilitycheck.h"

#include <cstdarg>

#include "sim/stand_in.h"
#include "sim/string_list.h"

namespace {

const std::vector<sim::Entry> kNoEntries;

const std::vector<sim::Entry>& EntriesFor(const sim::DeviceState& state, int item, int type) {
  const auto found = state.feasibility.find({item, type});
  return found != state.feasibility.end() ? found->second : kNoEntries;
}

// The list handed back, as the faults say: the one passed in, a new one, or none.
PVANTSZLIST ListToFill(PVANTSZLIST passed, sim::ListAction action) {
  if (action == sim::ListAction::kFill) return passed;
  VANTCSzListFree(passed);
  return action == sim::ListAction::kReplace ? VANTCSzListAlloc(sim::kListCapacity) : nullptr;
}

std::string Describe(int result, const std::vector<sim::Entry>& entries, bool listed) {
  std::string text = std::to_string(result) + (listed ? ", [" : ", no list");
  if (!listed) return text;
  for (const sim::Entry& entry : entries) {
    if (text.back() != '[') text += ", ";
    text += entry ? sim::json::Quote(*entry) : "null";
  }
  return text + "]";
}

}  // namespace

extern "C" {

int KIVOFeasibilityCheck(int item, ...) {
  va_list args;
  va_start(args, item);
  const int type = va_arg(args, int);  // the check type, promoted
  auto** slot = va_arg(args, PVANTSZLIST*);
  va_end(args);
  sim::Enter("KIVOFeasibilityCheck");
  const std::size_t journaled =
      sim::Begin({"KIVOFeasibilityCheck", std::to_string(item) + ", " + std::to_string(type), ""});
  // A copy: the list's own calls below may take the faults again.
  const sim::Faults faults = *sim::ActiveFaults();
  const std::vector<sim::Entry>& entries = EntriesFor(*sim::StateOfCall(), item, type);
  *slot = ListToFill(*slot, faults.list_action);
  if (*slot != nullptr) {
    for (const sim::Entry& entry : entries) VANTCSzListAdd(*slot, entry ? entry->c_str() : nullptr);
    if (faults.forced_count) sim::WriteListCount(*slot, *faults.forced_count);
  }
  if (sim::Journaling())
    sim::Finish(journaled, Describe(faults.feasibility_result, entries, *slot != nullptr));
  return faults.feasibility_result;
}
}

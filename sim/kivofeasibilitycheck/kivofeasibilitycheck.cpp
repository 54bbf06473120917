// Stand-in feasibility-check library: reports the entries set on the simulated device.
#include "platform/kivofeasibilitycheck.h"

#include <cstdarg>

#include "sim/device.h"
#include "sim/kivocore.h"

namespace {

void Fill(PVANTSZLIST list, const std::vector<sim::Entry>& entries) {
  for (const auto& entry : entries) VANTCSzListAdd(list, entry ? entry->c_str() : nullptr);
}

}  // namespace

extern "C" {

int KIVOFeasibilityCheck(int item, ...) {
  va_list args;
  va_start(args, item);
  const int type = va_arg(args, int);  // the check type, promoted
  auto** slot = va_arg(args, PVANTSZLIST*);
  va_end(args);
  sim::Enter("KIVOFeasibilityCheck", std::to_string(item) + "," + std::to_string(type));

  sim::Feasibility feasibility;
  sim::Read([&](const sim::Device& d) { feasibility = d.feasibility; });
  const auto found = feasibility.entries.find({item, type});
  if (feasibility.action != sim::ListAction::kFill) {
    VANTCSzListFree(*slot);
    *slot = feasibility.action == sim::ListAction::kReplace ? VANTCSzListAlloc(512) : nullptr;
  }
  if (*slot == nullptr) return feasibility.result;
  if (found != feasibility.entries.end()) Fill(*slot, found->second);
  if (feasibility.forced_count) sim::WriteListCount(*slot, *feasibility.forced_count);
  return feasibility.result;
}
}

#include "sim/faults.h"

#include <atomic>
#include <mutex>

#include "faults_store.h"
#include "sim/stand_in.h"

namespace sim {
namespace {

std::mutex faults_mutex;  // orders InjectFaults calls
std::shared_ptr<const Faults> faults = std::make_shared<const Faults>();
std::atomic<int> allocations_until_failure{0};
std::atomic<int> live_lists{0};

}  // namespace

void InjectFaults(const std::function<void(Faults&)>& change) {
  const std::lock_guard<std::mutex> lock(faults_mutex);
  auto changed = std::make_shared<Faults>(*std::atomic_load(&faults));
  change(*changed);
  std::atomic_store(&faults, std::shared_ptr<const Faults>(std::move(changed)));
}

std::shared_ptr<const Faults> InjectedFaults() { return std::atomic_load(&faults); }

void ClearFaults() {
  const std::lock_guard<std::mutex> lock(faults_mutex);
  std::atomic_store(&faults, std::make_shared<const Faults>());
  allocations_until_failure = 0;
  live_lists = 0;
}

void FailAllocation(int nth) { allocations_until_failure = nth; }

int LiveLists() { return live_lists; }

void Enter(const char* function) {
  const std::shared_ptr<const Faults> active = ActiveFaults();
  if (!active->throw_in.empty() && active->throw_in == function)
    throw std::runtime_error(std::string("simulated failure in ") + function);
}

bool AllocationAllowed() {
  int left = allocations_until_failure.load();
  while (left > 0 && !allocations_until_failure.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) return false;
  ++live_lists;
  return true;
}

void ListFreed() { --live_lists; }

}  // namespace sim

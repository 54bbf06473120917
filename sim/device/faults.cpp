/*
 * Keeps the process's injected faults as an immutable snapshot that a change replaces whole,
 * beside an allocation countdown and a count of live lists. InjectFaults and ClearFaults publish a
 * new snapshot under the mutex. ActiveFaults hands each thread its own cached pointer and reloads
 * it only when the version has moved, and Enter and AllocationAllowed ask it what to fail.
 */
#include "sim/faults.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "sim/stand_in.h"

namespace sim {
namespace {

std::mutex faults_mutex;  // orders InjectFaults calls
std::shared_ptr<const Faults> faults = std::make_shared<const Faults>();
std::atomic<std::size_t> faults_version{1};  // moves after each change of faults
std::atomic<int> allocations_until_failure{0};

// The faults as this thread last took them, taken again only when they changed.
struct ThreadFaults {
  std::size_t version = 0;
  std::shared_ptr<const Faults> faults;
};
thread_local ThreadFaults thread_faults;

void Publish(std::shared_ptr<const Faults> changed) {
  // Stored before the version moves, so that a thread which sees the new version cannot cache the
  // old faults under it.
  std::atomic_store(&faults, std::move(changed));
  faults_version.fetch_add(1, std::memory_order_release);
}
std::atomic<int> live_lists{0};

}  // namespace

void InjectFaults(const std::function<void(Faults&)>& change) {
  const std::lock_guard<std::mutex> lock(faults_mutex);
  auto changed = std::make_shared<Faults>(*std::atomic_load(&faults));
  change(*changed);
  Publish(std::move(changed));
}

const std::shared_ptr<const Faults>& ActiveFaults() {
  const std::size_t version = faults_version.load(std::memory_order_acquire);
  if (thread_faults.version != version) {
    thread_faults.faults = std::atomic_load(&faults);
    thread_faults.version = version;
  }
  return thread_faults.faults;
}

void ClearFaults() {
  const std::lock_guard<std::mutex> lock(faults_mutex);
  Publish(std::make_shared<const Faults>());
  allocations_until_failure = 0;
  live_lists = 0;
  FailSave(0);
}

void FailAllocation(int nth) { allocations_until_failure = nth; }

int LiveLists() { return live_lists; }

void Enter(const char* function) {
  const std::string& throw_in = ActiveFaults()->throw_in;
  if (!throw_in.empty() && throw_in == function)
    throw std::runtime_error(std::string("simulated failure in ") + function);
}

bool AllocationAllowed() {
  if (ActiveFaults()->fail_allocations) return false;
  int left = allocations_until_failure.load();
  // A failed exchange reloads left. After FailAllocation(2), the first call takes 2 to 1 and
  // passes, the second takes 1 to 0 and is refused, and later calls find 0 and pass.
  while (left > 0 && !allocations_until_failure.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) return false;
  ++live_lists;
  return true;
}

void ListFreed() { --live_lists; }

}  // namespace sim

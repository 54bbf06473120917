// The call pool: the work a thread runs when it finds nothing queued, and the pool when the
// system gives no more threads: it keeps those it has, and every call still runs once the calls
// that block them are done.
#include "call_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "ovs_test.h"

namespace {

// The address space this process has mapped, in bytes.
rlim_t MappedBytes() {
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

constexpr rlim_t kRoomForAFewThreads = rlim_t{48} << 20;  // a few default stacks of 8 MiB
constexpr int kBlockedCalls = 64;

// In a process of its own, whose address space has room for a few more threads only: calls
// that block every thread make the pool grow until no thread can be made.
bool BlockedCallsOutgrowTheAddressSpace() {
  const rlimit limit{MappedBytes() + kRoomForAFewThreads, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done{0};
  {
    host::CallPool pool(1, kBlockedCalls);
    for (int i = 0; i < kBlockedCalls; ++i) {
      pool.Run([released, &done] {
        released.wait();
        ++done;
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the watcher grows the pool
    release.set_value();
  }
  return done == kBlockedCalls;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their shadow memory needs more address space than that
#else
constexpr bool kSanitized = false;
#endif

TEST(CallPoolTest, KeepsTheThreadsItHasWhenTheSystemGivesNoMore) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers map more than an address space limit allows";
  EXPECT_TRUE(ovs_test::InProcesses(1, [](int) { return BlockedCallsOutgrowTheAddressSpace(); }));
}

// The idle work runs on the thread that ran the work, once that work is done and nothing else
// is queued: what the work left in that thread's own storage can be let go of there.
TEST(CallPoolTest, AThreadRunsTheIdleWorkOnceItsWorkIsDone) {
  std::mutex mutex;
  std::condition_variable idled;
  std::thread::id worker;
  bool worked = false;
  bool idle_after_work = false;
  bool idle_on_the_worker = false;
  {
    host::CallPool pool(1, 1, [&] {
      const std::lock_guard<std::mutex> lock(mutex);
      if (!worked || idle_after_work) return;
      idle_after_work = true;
      idle_on_the_worker = std::this_thread::get_id() == worker;
      idled.notify_all();
    });
    pool.Run([&] {
      const std::lock_guard<std::mutex> lock(mutex);
      worker = std::this_thread::get_id();
      worked = true;
    });
    std::unique_lock<std::mutex> lock(mutex);
    idled.wait(lock, [&] { return idle_after_work; });
  }
  EXPECT_TRUE(idle_on_the_worker);
}

}  // namespace

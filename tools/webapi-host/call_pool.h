// Threads for work that blocks, such as a module call waiting for its commit. A few threads run
// the work at once (more would only contend for the device); when work has waited a moment
// with more work queued than threads idle, the threads are taken to be blocked and one more is
// added, up to a bound, so that no work waits long behind another's commit; when the system
// gives no more threads (a 32-bit address space full of their stacks), the pool keeps the ones
// it has. Threads are never retired.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

class CallPool {
 public:
  // runners threads start at once; more are added while work waits, up to max_threads. A thread
  // that finds nothing queued runs idle before it waits.
  CallPool(std::size_t runners, std::size_t max_threads, std::function<void()> idle = {});
  // Runs what is queued, then joins every thread.
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  void Run(std::function<void()> work);

 private:
  using Clock = std::chrono::steady_clock;
  struct Task {
    std::function<void()> work;
    Clock::time_point queued;
  };

  void Work();
  void Watch();
  void AddThread();  // with mutex_ held
  void Grow();       // with mutex_ held: AddThread, or the bound lowered to what runs

  std::size_t max_threads_;
  const std::function<void()> idle_work_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable waiting_;  // for the watcher: work is queued
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace host

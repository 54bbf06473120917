// Threads for work that blocks, such as a module call waiting for its commit: a thread is added
// whenever every thread is busy, up to a bound, so that no work waits behind another's.
#pragma once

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
  explicit CallPool(std::size_t max_threads) : max_threads_(max_threads) {}
  // Runs what is queued, then joins every thread.
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  void Run(std::function<void()> work);

 private:
  void Work();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace host

/*
 * Hands queued work to threads in the order it came, with a separate watcher that adds threads
 * when the oldest work has waited too long. The queue, the counts and the thread list are shared
 * under mutex_, which is released while work runs.
 */
#include "call_pool.h"

#include <system_error>
#include <utility>

namespace host {
namespace {

// How long queued work waits, with every thread busy, before another thread is added.
constexpr auto kAdmitAfter = std::chrono::milliseconds(1);

}  // namespace

// The watcher is already running when the body starts, hence the lock around the first threads.
CallPool::CallPool(std::size_t runners, std::size_t max_threads, std::function<void()> idle)
    : max_threads_(max_threads), idle_work_(std::move(idle)), watcher_([this] { Watch(); }) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < runners; ++i) AddThread();
}

CallPool::~CallPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  waiting_.notify_all();
  // Joined before the others, as the watcher may still add to threads_ until it ends.
  watcher_.join();
  for (std::thread& thread : threads_) thread.join();
}

void CallPool::AddThread() {
  threads_.emplace_back([this] { Work(); });
}

void CallPool::Grow() {
  try {
    AddThread();
  } catch (const std::system_error&) {
    // Stops Watch from trying again on each round.
    max_threads_ = threads_.size();
  }
}

void CallPool::Run(std::function<void()> work) {
  bool wake_watcher = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({std::move(work), Clock::now()});
    // idle_ also counts runners notified but not yet awake, which a burst outruns.
    wake_watcher = queue_.size() > idle_;
  }
  ready_.notify_one();
  if (wake_watcher) waiting_.notify_one();
}

void CallPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (queue_.empty() && idle_work_) {
      lock.unlock();
      idle_work_();
      lock.lock();
    }
    ++idle_;
    // Rechecks the queue, so work that arrived during idle_work_ is not missed.
    ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    // An empty queue here means stopping; until then queued work is still run.
    if (queue_.empty()) return;
    std::function<void()> work = std::move(queue_.front().work);
    queue_.pop_front();
    lock.unlock();
    work();
    lock.lock();
  }
}

void CallPool::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (queue_.empty()) {
      waiting_.wait(lock);
      continue;
    }
    const Clock::time_point due = queue_.front().queued + kAdmitAfter;
    if (Clock::now() < due) {
      waiting_.wait_until(lock, due);
      continue;
    }
    // With 3 queued and 2 idle one thread is added; with 2 queued, none.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) Grow();
    waiting_.wait_for(lock, kAdmitAfter);
  }
}

}  // namespace host

// The grouped commits (rules S1-S5 and C1-C4 of store.h) and the holds with which tests stop a
// commit before it starts.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "call_scope.h"
#include "sim/faults.h"
#include "sim/json.h"
#include "state_schema.h"
#include "store.h"

namespace sim {
namespace {

// Runs each change of the batch on the state the one before it left, in order (C3). Returns the
// state after them all.
StatePtr ApplyEach(const std::vector<QueuedChangePtr>& batch, StatePtr state,
                   const std::function<bool(const DeviceState&)>& fits) {
  for (const QueuedChangePtr& queued : batch) {
    try {
      StatePtr next = queued->change(state);
      if (!next || !fits(*next)) continue;
      state = std::move(next);
      queued->applied = true;
    } catch (...) {
      queued->error = std::current_exception();
    }
  }
  return state;
}

bool Writable(const std::string& text) {
  return text.size() <= kMaxStateFileBytes && json::IsUtf8(text);
}

// As ApplyEach, with text the state file's text of the result: rendered once for the batch, and
// once a change when the batch's would not be written (C1, C4).
StatePtr ApplyAndRender(const std::vector<QueuedChangePtr>& batch, const StatePtr& state,
                        std::string& text) {
  StatePtr next = ApplyEach(batch, state, [](const DeviceState&) { return true; });
  std::string rendered = state_schema::Render(*next);
  if (!Writable(rendered)) {
    for (const QueuedChangePtr& queued : batch) {
      queued->applied = false;
      queued->error = nullptr;
    }
    next = ApplyEach(batch, state, [&](const DeviceState& trial) {
      std::string trial_text = state_schema::Render(trial);
      if (!Writable(trial_text)) return false;
      rendered = std::move(trial_text);
      return true;
    });
  }
  if (std::none_of(batch.begin(), batch.end(), [](const QueuedChangePtr& q) { return q->applied; }))
    return next;
  text = std::move(rendered);
  return next;
}

// The leadership of the commits, passed on once a batch's state is published (S4): the next
// batch goes to the first change that queued meanwhile, which alone is woken to lead it; without
// one, the next change to come leads. Called with L2 held; only the first call acts.
class Succession {
 public:
  void Pass() {
    if (passed_) return;
    passed_ = true;
    if (store.queue.empty()) {
      store.committing = false;
      return;
    }
    QueuedChange& next = *store.queue.front();
    {
      const std::lock_guard<std::mutex> lock(next.mutex);
      next.leads = true;
    }
    next.wake.notify_one();
  }

 private:
  bool passed_ = false;
};

void CommitInMemory(const std::vector<QueuedChangePtr>& batch, Succession& succession) {
  StatePtr base;
  {
    const std::lock_guard<std::mutex> lock(store.mutex);
    base = store.committed;
  }
  StatePtr next = ApplyEach(batch, base, [](const DeviceState&) { return true; });
  const std::lock_guard<std::mutex> lock(store.mutex);
  store.Publish(std::move(next), store.file);
  succession.Pass();
}

// S3 and S4: under L1 exclusive, from the file as it is now, one save for the batch; the lock and
// the leadership go as soon as the file is replaced, so that the next batch is written while
// this one's rename is made durable.
void CommitToFile(const std::vector<QueuedChangePtr>& batch, const std::string& path,
                  Succession& succession) {
  std::optional<state_file::Lock> exclusive(std::in_place, path, state_file::Lock::kExclusive);
  std::unique_lock<std::mutex> lock(store.mutex);
  const FileView known = *store.file;
  const StatePtr committed = store.committed;
  lock.unlock();
  std::pair<FileView, StatePtr> current = CheckFile(known) == FileCheck::kCurrent
                                              ? std::make_pair(known, committed)
                                              : Reread(known, committed);
  FileView& view = current.first;
  std::string text = *view.text;
  const StatePtr next = ApplyAndRender(batch, current.second, text);
  // P2: readers here see the state once the file is replaced, as other processes do.
  const auto publish = [&] {
    exclusive.reset();
    const std::lock_guard<std::mutex> guard(store.mutex);
    store.Publish(next, std::make_shared<const FileView>(view));
    succession.Pass();
  };
  if (text == *view.text) return publish();
  SaveOwn(view, std::move(text), publish);
  const std::lock_guard<std::mutex> guard(store.mutex);
  ++store.saves;
}

void RunBatch(const std::vector<QueuedChangePtr>& batch, Succession& succession) {
  try {
    FollowLink();
    std::optional<std::string> path;
    {
      const std::lock_guard<std::mutex> lock(store.mutex);
      if (store.file) path = store.file->path;
    }
    if (path) {
      CommitToFile(batch, *path, succession);
    } else {
      CommitInMemory(batch, succession);
    }
  } catch (...) {
    for (const QueuedChangePtr& queued : batch) {
      queued->applied = false;
      if (!queued->error) queued->error = std::current_exception();
    }
  }
}

// S2 to S5 for the waiting changes, with L2 held by lock: passes the leadership on (at the latest
// when the batch is done) and wakes the batch's changes once L2 is let go (L3).
void Lead(std::unique_lock<std::mutex>& lock) {
  std::vector<QueuedChangePtr> batch;
  batch.swap(store.queue);
  store.waiting_at_hold = store.held;
  store.hold_lifted.wait(lock, [] { return !store.held; });
  store.waiting_at_hold = false;
  lock.unlock();
  Succession succession;
  RunBatch(batch, succession);
  lock.lock();
  succession.Pass();
  const StatePtr committed = store.committed;
  lock.unlock();
  for (const QueuedChangePtr& taken : batch) {
    {
      const std::lock_guard<std::mutex> guard(taken->mutex);
      taken->committed = committed;
      taken->done = true;
    }
    taken->wake.notify_one();
  }
}

// Waits until the change is done or leads the next batch; whether it leads.
bool AwaitTurn(QueuedChange& queued) {
  std::unique_lock<std::mutex> lock(queued.mutex);
  queued.wake.wait(lock, [&] { return queued.done || queued.leads; });
  return !queued.done;
}

}  // namespace

// S1, then S2: the change leads a batch, or waits to be taken into one or to lead the next.
bool CommitState(StateChange change) {
  const auto queued = std::make_shared<QueuedChange>(std::move(change));
  std::unique_lock<std::mutex> lock(store.mutex);
  store.queue.push_back(queued);
  const bool leads = !store.committing;
  store.committing = true;
  lock.unlock();
  if (leads || AwaitTurn(*queued)) {
    lock.lock();
    Lead(lock);
  }
  SetCallScopeState(queued->committed);
  if (queued->error) std::rethrow_exception(queued->error);
  return queued->applied;
}

bool Commit(const Change& change) {
  return CommitState([&change](const StatePtr& state) -> StatePtr {
    DeviceState trial = *state;
    if (!change(trial)) return nullptr;
    return std::make_shared<const DeviceState>(std::move(trial));
  });
}

void Modify(const std::function<void(DeviceState&)>& change) {
  Commit([&](DeviceState& state) {
    change(state);
    return true;
  });
}

void HoldCommits(bool hold) {
  {
    const std::lock_guard<std::mutex> lock(store.mutex);
    store.held = hold;
  }
  store.hold_lifted.notify_all();
}

bool CommitHeld() {
  const std::lock_guard<std::mutex> lock(store.mutex);
  return store.waiting_at_hold;
}

int WaitingChanges() {
  const std::lock_guard<std::mutex> lock(store.mutex);
  return static_cast<int>(store.queue.size());
}

int Saves() {
  const std::lock_guard<std::mutex> lock(store.mutex);
  return store.saves;
}

}  // namespace sim

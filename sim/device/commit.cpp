// The grouped commits (rules S1-S5 and C1-C4 of store.h), pipelined so that a batch is built
// while the save before it runs; where the holds that tests set on them stop a leader.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// C1: what a run of the batch's changes reported is forgotten before they run again.
void Forget(const std::vector<QueuedChangePtr>& batch) {
  for (const QueuedChangePtr& queued : batch) {
    queued->applied = false;
    queued->error = nullptr;
  }
}

// A batch's state and the state file's text of it, built on base.
struct Built {
  StatePtr base;
  StatePtr state;
  TextPtr text;  // base's own when no change of the batch applied
};

// As ApplyEach, with the text of the result: rendered once for the batch, and once a change when
// the batch's would not be written (C1, C4).
Built BuildOn(const std::vector<QueuedChangePtr>& batch, const StatePtr& base,
              const TextPtr& base_text) {
  StatePtr next = ApplyEach(batch, base, [](const DeviceState&) { return true; });
  std::string rendered = state_schema::Render(*next);
  if (!Writable(rendered)) {
    Forget(batch);
    next = ApplyEach(batch, base, [&](const DeviceState& trial) {
      std::string trial_text = state_schema::Render(trial);
      if (!Writable(trial_text)) return false;
      rendered = std::move(trial_text);
      return true;
    });
  }
  if (std::none_of(batch.begin(), batch.end(), [](const QueuedChangePtr& q) { return q->applied; }))
    return {base, next, base_text};
  return {base, next, std::make_shared<const std::string>(std::move(rendered))};
}
// The leadership of the commits, passed on as a batch's save begins, or once its state is
// published when it saves nothing (S4): the next batch goes to the first change that queued
// meanwhile, which alone is woken to lead it; without one, the next change to come leads.
// Called with L2 held; only the first call acts.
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

// With L2 held: whether the changes queued may still join a batch built ahead whose last part
// took `took` to build, their build likely to end before the save in flight does (S3); always
// while that save waits at its hold, not yet begun.
bool MayJoin(std::chrono::steady_clock::duration took) {
  if (store.queue.empty() || store.held) return false;
  return store.waiting_at_save_hold ||
         std::chrono::steady_clock::now() + took < store.saving_since + store.last_save_steps;
}

// S3 ahead of L1: the batch built on the state of the save in flight while that save runs;
// nothing when none runs. Changes that queue meanwhile join the batch, built on what it made
// so far, while their build is likely to end before the save does, so that the batch holds
// about what one taken at the save's end would, with no build left for the gap.
std::optional<Built> BuildAhead(std::vector<QueuedChangePtr>& batch) {
  std::unique_lock<std::mutex> lock(store.mutex);
  const StatePtr base = store.saving;
  if (!base) return std::nullopt;
  Built built{base, base, store.saving_text};
  std::vector<QueuedChangePtr> joining;
  for (const std::vector<QueuedChangePtr>* part = &batch;; part = &joining) {
    lock.unlock();
    const auto started = std::chrono::steady_clock::now();
    Built more = BuildOn(*part, built.state, built.text);
    built.state = std::move(more.state);
    built.text = std::move(more.text);
    const auto took = std::chrono::steady_clock::now() - started;
    lock.lock();
    store.built_ahead = batch.size();
    store.ahead_waits = true;
    store.ahead_wake.wait(lock, [&] { return store.saving != base || MayJoin(took); });
    store.ahead_waits = false;
    if (store.saving != base) return built;
    joining.clear();
    joining.swap(store.queue);
    batch.insert(batch.end(), joining.begin(), joining.end());
  }
}

// S4's start: the batch's state becomes the save in flight, on which the next leader, handed
// the leadership now, builds its batch. A hold on saves (HoldSaves) keeps the leader here.
void BeginSave(const Built& built, Succession& succession) {
  std::unique_lock<std::mutex> lock(store.mutex);
  store.saving = built.state;
  store.saving_text = built.text;
  succession.Pass();
  store.waiting_at_save_hold = store.saves_held;
  store.hold_lifted.wait(lock, [] { return !store.saves_held; });
  store.waiting_at_save_hold = false;
  store.saving_since = std::chrono::steady_clock::now();
}

void EndSave() {
  store.saving = nullptr;
  store.saving_text = nullptr;
  store.ahead_wake.notify_one();
}

// S4: a hold on folder syncs (HoldFolderSyncs) keeps the leader here, its file replaced.
void AwaitFolderSyncHold() {
  std::unique_lock<std::mutex> lock(store.mutex);
  store.waiting_at_folder_sync_hold = store.folder_syncs_held;
  store.hold_lifted.wait(lock, [] { return !store.folder_syncs_held; });
  store.waiting_at_folder_sync_hold = false;
}

// S5: the folder's sync made every rename up to the rename'th durable (a later save's sync
// covers an earlier one's rename too).
void MarkDurable(std::uint64_t rename) {
  {
    const std::lock_guard<std::mutex> lock(store.mutex);
    store.durable_renames = std::max(store.durable_renames, rename);
  }
  store.renames_durable.notify_all();
}

// S4: a batch that saved nothing returns once the first `renames` renames are durable.
void AwaitDurable(std::uint64_t renames) {
  std::unique_lock<std::mutex> lock(store.mutex);
  ++store.awaiting_durable;
  store.renames_durable.wait(lock, [&] { return store.durable_renames >= renames; });
  --store.awaiting_durable;
}

std::int64_t AppliedChanges(const std::vector<QueuedChangePtr>& batch) {
  return std::count_if(batch.begin(), batch.end(),
                       [](const QueuedChangePtr& queued) { return queued->applied; });
}

// S3 and S4 under L1 exclusive, from the file as it is now: one save for the batch. The batch
// built ahead stands only when the save it was built on is the file's now (P2); else it is
// built again on what the file holds. The lock goes as soon as the file is replaced, so that
// the next batch, already built, is written while this one's rename is made durable.
void CommitToFile(std::vector<QueuedChangePtr>& batch, const std::string& path,
                  Succession& succession) {
  std::optional<Built> built = BuildAhead(batch);
  std::optional<state_file::Lock> exclusive(std::in_place, path, state_file::Lock::kExclusive);
  std::unique_lock<std::mutex> lock(store.mutex);
  KnownFile view = *store.file;
  const StatePtr committed = store.committed;
  store.built_ahead = 0;
  lock.unlock();
  StatePtr current = committed;
  if (CheckFile(view) != FileCheck::kCurrent) {
    std::pair<KnownFile, StatePtr> read =
        StateAsFileHolds(view, committed);  // committed if its text
    view = std::move(read.first);
    current = std::move(read.second);
  }
  if (built && built->base != current) {
    Forget(batch);
    built.reset();
  }
  if (!built) built = BuildOn(batch, current, view.text);
  // P2: readers here see the state once the file is replaced and published (F1). Gives the
  // count of this process's renames so far, the batch's own included when it renamed.
  const auto publish = [&](bool renamed) {
    std::uint64_t renames = 0;
    {
      const std::lock_guard<std::mutex> guard(store.mutex);
      store.Publish(built->state, std::make_shared<const KnownFile>(view));
      EndSave();
      succession.Pass();
      renames = store.renames += renamed ? 1 : 0;
    }
    exclusive.reset();
    return renames;
  };
  if (built->text == view.text || *built->text == *view.text) {
    AwaitDurable(publish(false));
    return;
  }
  BeginSave(*built, succession);
  state_file::SaveTimes times;
  std::uint64_t rename = 0;
  std::optional<SteadyTime> previous_rename;
  try {
    times = SaveOwn(view, built->text, [&](const state_file::SaveTimes& so_far) {
      previous_rename = NoteRename(so_far.renamed);
      rename = publish(true);
      AwaitFolderSyncHold();
    });
  } catch (...) {
    const std::lock_guard<std::mutex> guard(store.mutex);
    EndSave();
    throw;
  }
  MarkDurable(rename);
  CountSave(times, AppliedChanges(batch), batch.front()->queued_at, previous_rename);
  const std::lock_guard<std::mutex> guard(store.mutex);
  ++store.saves;
  store.last_save_steps = times.renamed - times.started;
}

void RunBatch(std::vector<QueuedChangePtr>& batch, Succession& succession) {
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
  store.built_ahead = 0;  // also when the batch built ahead failed before its check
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
CommitOutcome CommitInBatch(StateChange&& change) {
  const auto queued = std::make_shared<QueuedChange>(std::move(change));
  std::unique_lock<std::mutex> lock(store.mutex);
  store.queue.push_back(queued);
  if (store.ahead_waits) store.ahead_wake.notify_one();
  const bool leads = !store.committing;
  store.committing = true;
  lock.unlock();
  if (leads || AwaitTurn(*queued)) {
    lock.lock();
    Lead(lock);
  }
  return {queued->applied, std::move(queued->committed), std::move(queued->error)};
}

}  // namespace sim

// The holds with which tests stop a commit before it leads, before it writes or before its
// folder's sync (sim/faults.h), and the figures of the commits they read under L2.
#include <mutex>

#include "sim/faults.h"
#include "store.h"

namespace sim {
namespace {

// Sets a hold (HoldCommits, HoldSaves), waking whoever waits at one, or to take changes in.
void SetHold(bool Store::*held, bool hold) {
  {
    const std::lock_guard<std::mutex> lock(store.mutex);
    store.*held = hold;
  }
  store.hold_lifted.notify_all();
  store.ahead_wake.notify_one();
}

// A figure of the commits, read under L2.
template <typename Figure>
int Counted(Figure Store::*figure) {
  const std::lock_guard<std::mutex> lock(store.mutex);
  return static_cast<int>(store.*figure);
}

}  // namespace

void HoldCommits(bool hold) { SetHold(&Store::held, hold); }

bool CommitHeld() { return Counted(&Store::waiting_at_hold) != 0; }

int WaitingChanges() {
  const std::lock_guard<std::mutex> lock(store.mutex);
  return static_cast<int>(store.queue.size());
}

void HoldSaves(bool hold) { SetHold(&Store::saves_held, hold); }

bool SaveHeld() { return Counted(&Store::waiting_at_save_hold) != 0; }

void HoldFolderSyncs(bool hold) { SetHold(&Store::folder_syncs_held, hold); }

bool FolderSyncHeld() { return Counted(&Store::waiting_at_folder_sync_hold) != 0; }

int ChangesAwaitingDurability() { return Counted(&Store::awaiting_durable); }

int ChangesBuiltAhead() { return Counted(&Store::built_ahead); }

int Saves() { return Counted(&Store::saves); }

}  // namespace sim

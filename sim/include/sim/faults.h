// What only tests, benchmarks and fuzzers set on the simulated device: results the platform
// functions give other than the state's, faults, and a hold on commits. None of it is in the
// state file; Reset clears it all.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace sim {

enum class ListAction {
  kFill,     // fill the list passed in
  kReplace,  // free it and hand back a new list holding the entries
  kNull,     // free it and hand back no list
};

struct Faults {
  int register_result = 0;  // a nonzero value makes Register and UnRegister fail with it
  int get_all_register_result = 0;
  // What VANTNetOVSIfIsMaster and VANTNetVlanGet answer for these names, in place of what the
  // state says; a VLAN answer other than 1 leaves the record alone.
  std::map<std::string, int> master_results;
  std::map<std::string, int> vlan_results;
  int feasibility_result = 0;  // what KIVOFeasibilityCheck returns
  ListAction list_action = ListAction::kFill;
  std::optional<std::int32_t> forced_count;  // written over the list's item count when set
  std::string throw_in;  // every call of this platform function throws std::runtime_error
  // A state file taken into use cannot be watched, as when inotify has no instance or watch
  // left: the file's stat alone tells of a change.
  bool no_file_watch = false;
  // In place of kLockWaitLimit.
  std::optional<std::chrono::milliseconds> lock_wait_limit;
  bool fail_allocations = false;  // every string-list allocation fails
};

void InjectFaults(const std::function<void(Faults&)>& change);
// No faults, no failing allocation, no live lists (Reset does this too).
void ClearFaults();
// The faults now; the reference stays good until this thread's next platform call.
const std::shared_ptr<const Faults>& ActiveFaults();

// Makes the nth string-list allocation from now fail (0: none fails).
void FailAllocation(int nth);
// String lists allocated and not yet freed.
int LiveLists();

// Makes the nth save of the state file from now fail as on a full disk, before its rename
// (0: none fails).
void FailSave(int nth);

// While held, a commit waits before it saves; changes that arrive meanwhile queue behind it.
void HoldCommits(bool hold);
// Whether a commit waits at the hold.
bool CommitHeld();
// While held, a leader that has built its batch and passed the leadership on waits before it
// writes the file, so that the next batch is built on a state not yet saved.
void HoldSaves(bool hold);
// Whether a save waits at that hold.
bool SaveHeld();
// While held, a leader that has replaced the file, published and let go of its lock waits
// before it syncs the folder, so that its save is made but not yet durable.
void HoldFolderSyncs(bool hold);
// Whether a save waits at that hold.
bool FolderSyncHeld();
// Batches that saved nothing waiting for the state they read to be durable.
int ChangesAwaitingDurability();
// The changes of a batch built on the state of the save in flight that waits for that save to
// end (0: none waits).
int ChangesBuiltAhead();
// Changes waiting for the commit in progress.
int WaitingChanges();
// Durable saves of the state file since Reset.
int Saves();
// Whether a state file at path would be watched: tests that need the watch look for a folder
// on a file system it trusts.
bool Watchable(const std::string& path);

}  // namespace sim

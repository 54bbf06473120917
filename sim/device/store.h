// The committed state and the state file's view of it: the store every thread of the process
// shares, the copy of it each thread keeps, and the one way a new committed state is published.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_watch.h"
#include "sim/device.h"
#include "state_file.h"

namespace sim {

using StatePtr = std::shared_ptr<const DeviceState>;
using TextPtr = std::shared_ptr<const std::string>;
using Clock = std::chrono::system_clock;

// What this process knows of the state file: the identity and text of what it last read or
// wrote, and the watch's mark of when it did.
struct FileView {
  std::string path;  // the file read and replaced: a link's target
  std::string name;  // how messages name it
  std::optional<state_file::Identity> identity;
  TextPtr text;
  // Without the watch: compare the text, not only the identity, before reusing the state.
  bool in_doubt = false;
  std::shared_ptr<FileWatch> watch;  // null when the file is not watched
  std::size_t mark = 0;              // the watch's, taken before the file was read or written
};
using FileViewPtr = std::shared_ptr<const FileView>;

// A change as the commit queue runs it: the state after it, made from the state before it,
// or null to refuse it.
using StateChange = std::function<StatePtr(const StatePtr&)>;

// As Commit, for a change that makes its state from the one it is given.
bool CommitState(StateChange change);

// A change waiting in the commit queue for its batch. Its leader sets applied and error, then
// wakes it under its own mutex, so that the changes of a batch wake without queueing for the
// store's.
struct QueuedChange {
  explicit QueuedChange(StateChange c) : change(std::move(c)) {}
  const StateChange change;
  bool applied = false;
  std::exception_ptr error;
  std::mutex mutex;
  bool done = false;             // under mutex, as the two below
  bool leads = false;            // handed the next batch by the leader before it
  StatePtr committed;            // once done: the committed state its call goes on with
  std::condition_variable wake;  // done, or leads
};
using QueuedChangePtr = std::shared_ptr<QueuedChange>;  // kept by its leader while it wakes it

// The committed state and the changes waiting for it. The mutex is never held across file
// I/O, so that a reader never waits for a commit's fsync.
struct Store {
  std::mutex mutex;
  StatePtr committed = std::make_shared<const DeviceState>();
  FileViewPtr file;  // null while the device lives in memory
  // Counts replacements of committed and file; written under the mutex, read without it.
  std::atomic<std::size_t> generation{1};
  // The commit queue (commit.cpp), under the same mutex, since a batch's leader publishes its
  // state and passes the leadership on in one step.
  std::vector<QueuedChangePtr> queue;
  bool committing = false;       // a leader runs a batch
  bool held = false;             // HoldCommits
  bool waiting_at_hold = false;  // a leader waits for the hold to be lifted
  int saves = 0;                 // writes of the state file by commits
  std::condition_variable hold_lifted;

  // With the mutex held: makes state the committed state, with file_view the file's view of it
  // (null for a device in memory), for every thread's next look.
  void Publish(StatePtr state, FileViewPtr file_view);
};

extern Store store;

// The committed state and the file's view as one thread last took them from the store.
struct StoreCopy {
  std::size_t generation = 0;
  StatePtr state;
  FileViewPtr file;
};

// With the store's mutex held: the store as it is now, taken as this thread's copy.
const StoreCopy& TakeFromStore();

// The committed state, after a look at the file, as this thread's copy. A state whose file is
// unchanged is reused without the file's lock, since what was committed is already on disk.
// It stays this thread's until its next look.
const StoreCopy& LatestCommitted();

enum class FileCheck { kCurrent, kInDoubt, kChanged };
// Whether the file is still the one of view: current while the watch has seen nothing that may
// have changed it; without the watch, or after such an event, as its stat tells: in doubt when
// it is the same but the file was written within its timestamps' granularity of being read (or
// the watch saw something), changed when it is not.
FileCheck CheckFile(const FileView& view);

// Saves text as the file of view, as this process's own replacement, which the watch does not
// take for a change; view then describes the new file. replaced runs as soon as the file is
// replaced, before the rename is made durable.
void SaveOwn(FileView& view, std::string text, const std::function<void()>& replaced);

// The state of the file as it is now, given what was known of it: reused when its text is the
// same, parsed when not. A missing file reads as a new device.
std::pair<FileView, StatePtr> Reread(const FileView& known, const StatePtr& committed);

}  // namespace sim

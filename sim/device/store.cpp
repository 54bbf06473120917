// The committed state and the state file's view of it: what each thread takes from the store,
// when it looks at the file again, and how a device is started in memory or in a file.
#include "store.h"

#include "sim/faults.h"
#include "state_schema.h"

namespace sim {

Store store;

void Store::Publish(StatePtr state, KnownFilePtr file_view) {
  committed = std::move(state);
  file = std::move(file_view);
  ++generation;
}

namespace {

// This thread's copy of the store (T1).
thread_local ThreadCopy thread_copy;

void CatchUpWithStore() {
  if (thread_copy.generation == store.generation.load(std::memory_order_acquire)) return;
  const std::lock_guard<std::mutex> lock(store.mutex);
  TakeThreadCopy();
}

enum class ReadPublished {
  kPublished,  // the read is the committed state now
  kKnown,      // the store knew all the read tells
  kOvertaken,  // the store moved on since this thread's copy: the read is dropped (P3)
};

// Publishes what this thread read from the file, as P3 allows, and takes the store's copy.
ReadPublished PublishRead(KnownFile view, StatePtr state) {
  const std::lock_guard<std::mutex> lock(store.mutex);
  const bool news = state != thread_copy.state || view.Trusted() || !thread_copy.file ||
                    view.identity != thread_copy.file->identity;
  ReadPublished outcome = ReadPublished::kKnown;
  if (store.generation != thread_copy.generation) {
    outcome = ReadPublished::kOvertaken;
  } else if (news) {
    store.Publish(std::move(state), std::make_shared<const KnownFile>(std::move(view)));
    outcome = ReadPublished::kPublished;
  }
  TakeThreadCopy();
  return outcome;
}

// Takes the store's view and checks the file against it (F1, F2). A view found not current is
// first set against the store again: a commit of this process may have replaced the file since
// this thread looked.
FileCheck CheckThreadCopy() {
  const auto check_copy = [] {
    return thread_copy.file ? CheckFile(*thread_copy.file) : FileCheck::kCurrent;
  };
  CatchUpWithStore();
  const FileCheck check = check_copy();
  if (check == FileCheck::kCurrent ||
      thread_copy.generation == store.generation.load(std::memory_order_acquire))
    return check;
  CatchUpWithStore();
  return check_copy();
}

// With the store's mutex held: the watch of the file in use is let go of.
void StopWatch() {
  if (store.file && store.file->watch) store.file->watch->Stop();
}

// The watch of the file at path, reached through link, or null when a fault says none can be
// had (Faults::no_file_watch).
std::shared_ptr<FileWatch> WatchUnlessFaulted(const std::string& path, const std::string& link) {
  return ActiveFaults()->no_file_watch ? nullptr : FileWatch::Start(path, link);
}

// The file at path, a link followed, as UseStateFile takes it into use under L1 exclusive:
// watched before it is read (F1), and saved as a new device when missing.
std::pair<KnownFile, StatePtr> TakeFile(const std::string& path) {
  KnownFile known;
  known.path = state_file::Resolve(path);
  if (known.path != path) known.link = path;
  known.name = state_file::MessageName(path);
  state_file::ExpectUsable(known.path, known.name);
  const state_file::Lock exclusive(known.path, state_file::Lock::kExclusive);
  known.watch = WatchUnlessFaulted(known.path, known.link);
  std::pair<KnownFile, StatePtr> taken = StateAsFileHolds(known, nullptr);
  if (!taken.first.identity) {
    SaveOwn(taken.first, std::make_shared<const std::string>(state_schema::Render(*taken.second)),
            [](const state_file::SaveTimes&) {});
  }
  return taken;
}

// F5: when the link at the file's path leads elsewhere now, its target is taken into use, and
// published as a read is (P3); the watch not kept is let go of.
bool Retargeted(const KnownFile& known) {
  if (known.link.empty() || state_file::Resolve(known.link) == known.path) return false;
  std::pair<KnownFile, StatePtr> taken = TakeFile(known.link);
  const std::shared_ptr<FileWatch> watch = taken.first.watch;
  const bool published =
      PublishRead(std::move(taken.first), std::move(taken.second)) == ReadPublished::kPublished;
  const std::shared_ptr<FileWatch>& unused = published ? known.watch : watch;
  if (unused) unused->Stop();
  return true;
}

}  // namespace

bool Watchable(const std::string& path) { return WatchUnlessFaulted(path, "") != nullptr; }

void FollowLink() {
  if (CheckThreadCopy() == FileCheck::kCurrent || !thread_copy.file) return;
  const KnownFilePtr file = thread_copy.file;  // kept while the thread's copy is replaced
  Retargeted(*file);
}

const ThreadCopy& TakeThreadCopy() {
  thread_copy.generation = store.generation;
  thread_copy.state = store.committed;
  thread_copy.file = store.file;
  return thread_copy;
}

void LetGoOfThreadCopy() { thread_copy = ThreadCopy{}; }

namespace {

bool StoreMovedOn() {
  return thread_copy.generation != store.generation.load(std::memory_order_acquire);
}

// The file read again against this thread's copy (F3), and published as P3 allows. A read that
// P3 would drop is not made: once the store moved on (most often a commit of this process that
// held L1 while the shared lock waited), its copy is looked at first.
ReadPublished ReadAgain(FileCheck check) {
  const KnownFilePtr file = thread_copy.file;  // kept while the thread's copy is replaced
  const KnownFile& known = *file;
  if (StoreMovedOn()) return ReadPublished::kOvertaken;
  if (check == FileCheck::kInDoubt) {
    std::pair<KnownFile, StatePtr> reread = StateAsFileHolds(known, thread_copy.state);
    if (reread.second == thread_copy.state)
      return PublishRead(std::move(reread.first), std::move(reread.second));
  }
  const state_file::Lock shared(known.path, state_file::Lock::kShared);
  if (StoreMovedOn()) return ReadPublished::kOvertaken;
  std::pair<KnownFile, StatePtr> reread = StateAsFileHolds(known, thread_copy.state);
  return PublishRead(std::move(reread.first), std::move(reread.second));
}

}  // namespace

// A read overtaken by a publication is looked at again from the store's new copy: that copy may
// be older than the file this thread read (a commit published its save after an edit of the
// file), and the view of a save made before the edit shows it as not current.
const ThreadCopy& FreshThreadCopy() {
  for (;;) {
    const FileCheck check = CheckThreadCopy();
    if (check == FileCheck::kCurrent) return thread_copy;
    const KnownFilePtr file = thread_copy.file;  // kept while the thread's copy is replaced
    if (Retargeted(*file) || ReadAgain(check) != ReadPublished::kOvertaken) return thread_copy;
  }
}

void Reset() {
  {
    const std::lock_guard<std::mutex> lock(store.mutex);
    StopWatch();
    store.Publish(std::make_shared<const DeviceState>(), nullptr);
    store.held = false;
    store.saves_held = false;
    store.folder_syncs_held = false;
    store.saves = 0;
  }
  store.hold_lifted.notify_all();
  ResetCommitCounts();
  ClearFaults();
}

std::string UseStateFile(const std::string& path) {
  std::pair<KnownFile, StatePtr> taken = TakeFile(path);
  std::string target = taken.first.path;
  const std::lock_guard<std::mutex> lock(store.mutex);
  StopWatch();
  store.Publish(std::move(taken.second), std::make_shared<const KnownFile>(std::move(taken.first)));
  return target;
}

DeviceState CommittedState() { return *FreshThreadCopy().state; }

std::shared_ptr<const DeviceState> CommittedStateIfCurrent() {
  return CheckThreadCopy() == FileCheck::kCurrent ? thread_copy.state : nullptr;
}

std::string CommittedStateText() { return state_schema::Render(*FreshThreadCopy().state); }

}  // namespace sim

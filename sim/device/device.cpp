#include "sim/device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "sim/faults.h"
#include "sim/json.h"
#include "sim/stand_in.h"
#include "state_file.h"
#include "state_schema.h"

namespace sim {

bool operator==(const DeviceState& a, const DeviceState& b) {
  return std::tie(a.ovs_running, a.registry, a.ethernet_ports, a.masters, a.vlans, a.feasibility) ==
         std::tie(b.ovs_running, b.registry, b.ethernet_ports, b.masters, b.vlans, b.feasibility);
}

bool operator!=(const DeviceState& a, const DeviceState& b) { return !(a == b); }

VlanRecord MakeVlanRecord(std::uint32_t vlan_id, const std::string& lower_ifname) {
  VlanRecord record{};
  std::memcpy(record.data() + kVlanIdOffset, &vlan_id, sizeof vlan_id);
  std::memcpy(record.data() + kVlanNameOffset, lower_ifname.data(),
              std::min(kMaxLowerName, lower_ifname.size()));
  return record;
}

namespace {

using StatePtr = std::shared_ptr<const DeviceState>;
using TextPtr = std::shared_ptr<const std::string>;
using Clock = std::chrono::system_clock;

// A file changed this close to when it was read may change again without its stat showing it.
// File systems with whole-second timestamps (FAT's are 2 s apart) show no nanoseconds; the
// others stamp files from the kernel's coarse clock, a tick apart.
constexpr auto kWholeSecondGranularity = std::chrono::seconds(2);

Clock::duration TimestampGranularity(const state_file::Identity& identity) {
  if (identity.modified.tv_nsec == 0 && identity.changed.tv_nsec == 0)
    return kWholeSecondGranularity;
  static const Clock::duration two_ticks = [] {
    timespec tick{};
    clock_getres(CLOCK_REALTIME_COARSE, &tick);
    return 2 * std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(tick.tv_sec) +
                                                           std::chrono::nanoseconds(tick.tv_nsec));
  }();
  return two_ticks;
}

// What this process knows of the state file: the identity and text of what it last read or
// wrote.
struct FileView {
  std::string path;  // the file read and replaced: a link's target
  std::string name;  // how messages name it
  std::optional<state_file::Identity> identity;
  TextPtr text;
  bool in_doubt;  // compare the text, not only the identity, before reusing the state
};

struct Pending {
  explicit Pending(const Change* c) : change(c) {}
  const Change* change;
  bool done = false;
  bool leads = false;  // handed the next batch by the leader before it
  bool applied = false;
  std::exception_ptr error;
  std::condition_variable wake;  // done, or leads
};

// The committed state and the changes waiting for it. The mutex is never held across file
// I/O, so that a reader never waits for a commit's fsync.
struct Store {
  std::mutex mutex;
  StatePtr committed = std::make_shared<const DeviceState>();
  std::shared_ptr<const FileView> file;  // null while the device lives in memory
  // Counts replacements of committed and file; written under the mutex, read without it.
  std::atomic<std::size_t> generation{1};
  std::vector<Pending*> queue;
  bool committing = false;
  bool held = false;
  bool waiting_at_hold = false;
  int saves = 0;
  std::condition_variable changed;  // the hold was lifted
};

Store store;

// The committed state and the file's view as this thread last took them from the store, taken
// again only when the store's generation moved: a call on an unchanged state takes no lock and
// touches no count that other threads write.
struct SeenStore {
  std::size_t generation = 0;
  StatePtr state;
  std::shared_ptr<const FileView> file;
};
thread_local SeenStore seen;

// With the store's mutex held.
void TakeFromStore() {
  seen.generation = store.generation;
  seen.state = store.committed;
  seen.file = store.file;
}

void Look() {
  if (seen.generation == store.generation.load(std::memory_order_acquire)) return;
  const std::lock_guard<std::mutex> lock(store.mutex);
  TakeFromStore();
}

struct CallFrame {
  StatePtr state;
  bool recording = false;
  std::vector<JournalEntry> journal;
};

thread_local CallScope::Frame* current_frame = nullptr;

Clock::time_point TimeOf(const timespec& time) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

bool InDoubt(const std::optional<state_file::Identity>& identity, Clock::time_point read_at) {
  if (!identity) return false;
  const Clock::time_point latest = std::max(TimeOf(identity->modified), TimeOf(identity->changed));
  return read_at < latest + TimestampGranularity(*identity);
}

// Installs what was read from the file, unless the store changed since this thread looked.
void Install(FileView view, StatePtr state) {
  const std::lock_guard<std::mutex> lock(store.mutex);
  if (store.generation == seen.generation) {
    store.file = std::make_shared<const FileView>(std::move(view));
    store.committed = std::move(state);
    ++store.generation;
  }
  TakeFromStore();
}

// The state of the file as it is now, given what was known of it: reused when its text is the
// same, parsed when not. A missing file reads as a new device.
std::pair<FileView, StatePtr> Reread(const FileView& known, const StatePtr& committed) {
  const Clock::time_point read_at = Clock::now();
  std::optional<state_file::Contents> contents = state_file::Read(known.path);
  FileView view = known;
  view.identity = contents ? std::optional<state_file::Identity>(contents->identity) : std::nullopt;
  view.in_doubt = InDoubt(view.identity, read_at);
  std::string text = contents ? std::move(contents->text) : std::string();
  if (text == *known.text) return {std::move(view), committed};
  StatePtr state = std::make_shared<const DeviceState>(
      contents ? state_schema::Parse(known.name, text) : state_schema::Fresh());
  view.text = std::make_shared<const std::string>(std::move(text));
  return {std::move(view), std::move(state)};
}

bool Unchanged(const FileView& view) { return state_file::Stat(view.path) == view.identity; }

enum class FileCheck { kCurrent, kInDoubt, kChanged };

// Takes the store's view and compares it with the file's stat. A stat that shows a change is
// first set against the store again: a commit of this process may have replaced the file
// since this thread looked.
FileCheck CheckSeen() {
  Look();
  if (!seen.file) return FileCheck::kCurrent;
  bool unchanged = Unchanged(*seen.file);
  if (!unchanged && seen.generation != store.generation.load(std::memory_order_acquire)) {
    Look();
    unchanged = Unchanged(*seen.file);
  }
  if (!unchanged) return FileCheck::kChanged;
  return seen.file->in_doubt ? FileCheck::kInDoubt : FileCheck::kCurrent;
}

// The committed state, after a look at the file. A state whose file is unchanged is reused
// without the file's lock, since what was committed is already on disk.
// It stays this thread's until its next look.
const StatePtr& Current() {
  const FileCheck check = CheckSeen();
  if (check == FileCheck::kCurrent) return seen.state;
  const std::shared_ptr<const FileView> file = seen.file;  // kept while seen is replaced
  const FileView& known = *file;
  // Saves replace the file whole, so its text can be compared without the lock; the store is
  // told only once the doubt is over.
  if (check == FileCheck::kInDoubt) {
    std::pair<FileView, StatePtr> reread = Reread(known, seen.state);
    if (reread.second == seen.state) {
      if (!reread.first.in_doubt) Install(std::move(reread.first), std::move(reread.second));
      return seen.state;
    }
  }
  const state_file::Lock shared(known.path, state_file::Lock::kShared);
  std::pair<FileView, StatePtr> reread = Reread(known, seen.state);
  Install(std::move(reread.first), std::move(reread.second));
  return seen.state;
}

std::string NameFor(const std::string& path) { return "state file " + path; }

// Applies each change of the batch to a copy of the state, in order; a change that is refused
// or throws leaves no trace. Returns the state after them all.
DeviceState ApplyEach(const std::vector<Pending*>& batch, DeviceState state,
                      const std::function<bool(const DeviceState&)>& fits) {
  for (Pending* pending : batch) {
    try {
      DeviceState trial = state;
      if (!(*pending->change)(trial) || !fits(trial)) continue;
      state = std::move(trial);
      pending->applied = true;
    } catch (...) {
      pending->error = std::current_exception();
    }
  }
  return state;
}

bool Writable(const std::string& text) {
  return text.size() <= kMaxStateFileBytes && json::IsUtf8(text);
}

// As ApplyEach, with text the state file's text of the result; the state is rendered once for
// the batch, and once a change when the batch's state would not be written, so that each
// change is still refused on its own.
DeviceState ApplyAll(const std::vector<Pending*>& batch, const DeviceState& state,
                     std::string& text) {
  DeviceState next = ApplyEach(batch, state, [](const DeviceState&) { return true; });
  std::string rendered = state_schema::Render(next);
  if (!Writable(rendered)) {
    for (Pending* pending : batch) {
      pending->applied = false;
      pending->error = nullptr;
    }
    next = ApplyEach(batch, state, [&](const DeviceState& trial) {
      std::string trial_text = state_schema::Render(trial);
      if (!Writable(trial_text)) return false;
      rendered = std::move(trial_text);
      return true;
    });
  }
  if (std::none_of(batch.begin(), batch.end(), [](const Pending* p) { return p->applied; }))
    return next;
  text = std::move(rendered);
  return next;
}

// The leadership of the commits, passed on once a batch's state is installed: the next batch
// goes to the first change that queued meanwhile, which alone is woken to lead it; without one,
// the next change to come leads. Called with the store's mutex held; only the first call acts.
class Succession {
 public:
  void Pass() {
    if (passed_) return;
    passed_ = true;
    if (store.queue.empty()) {
      store.committing = false;
      return;
    }
    store.queue.front()->leads = true;
    store.queue.front()->wake.notify_one();
  }

 private:
  bool passed_ = false;
};

void CommitInMemory(const std::vector<Pending*>& batch, Succession& succession) {
  StatePtr base;
  {
    const std::lock_guard<std::mutex> lock(store.mutex);
    base = store.committed;
  }
  auto next = std::make_shared<const DeviceState>(
      ApplyEach(batch, *base, [](const DeviceState&) { return true; }));
  const std::lock_guard<std::mutex> lock(store.mutex);
  store.committed = std::move(next);
  ++store.generation;
  succession.Pass();
}

// Under the exclusive lock: starts from the file as it is now, and saves once for the batch.
// The lock and the leadership go as soon as the file is replaced, so that the next batch is
// written while this one's rename is made durable.
void CommitToFile(const std::vector<Pending*>& batch, const std::string& path,
                  Succession& succession) {
  std::optional<state_file::Lock> exclusive(std::in_place, path, state_file::Lock::kExclusive);
  std::unique_lock<std::mutex> lock(store.mutex);
  const FileView known = *store.file;
  const StatePtr committed = store.committed;
  lock.unlock();
  std::pair<FileView, StatePtr> current = Unchanged(known) && !known.in_doubt
                                              ? std::make_pair(known, committed)
                                              : Reread(known, committed);
  FileView& view = current.first;
  std::string text = *view.text;
  StatePtr next = std::make_shared<const DeviceState>(ApplyAll(batch, *current.second, text));
  // Readers in this process see the new state as soon as the file is replaced, as other
  // processes do, so that none waits for the rename to be made durable.
  const auto install = [&](FileView installed) {
    exclusive.reset();
    const std::lock_guard<std::mutex> guard(store.mutex);
    store.file = std::make_shared<const FileView>(std::move(installed));
    store.committed = next;
    ++store.generation;
    succession.Pass();
  };
  if (text == *view.text) return install(std::move(view));
  const Clock::time_point written_at = Clock::now();
  state_file::Save(view.path, text, [&](const state_file::Identity& identity) {
    view.identity = identity;
    view.in_doubt = InDoubt(view.identity, written_at);
    view.text = std::make_shared<const std::string>(std::move(text));
    install(view);
  });
  const std::lock_guard<std::mutex> guard(store.mutex);
  ++store.saves;
}

void RunBatch(const std::vector<Pending*>& batch, Succession& succession) {
  std::optional<std::string> path;
  {
    const std::lock_guard<std::mutex> lock(store.mutex);
    if (store.file) path = store.file->path;
  }
  try {
    if (path) {
      CommitToFile(batch, *path, succession);
    } else {
      CommitInMemory(batch, succession);
    }
  } catch (...) {
    for (Pending* pending : batch) {
      pending->applied = false;
      if (!pending->error) pending->error = std::current_exception();
    }
  }
}

// The last state rendered for readers, kept only while someone holds it. Renders are made one
// at a time, so that readers who arrive together share one.
struct Rendering {
  std::mutex mutex;
  std::weak_ptr<const DeviceState> state;
  TextPtr text;     // null once let go for a replacement
  std::string tag;  // state's, with or without text
};

Rendering rendering;

// FNV-1a over the text, and its length: the text's tag.
std::string TagOf(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325U;
  for (const char byte : text) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3U;
  }
  char tag[40];
  std::snprintf(tag, sizeof tag, "%016llx-%zx", static_cast<unsigned long long>(hash), text.size());
  return tag;
}

// The tag ViewState gives state, without rendering it again when it is the last one rendered.
std::string TagOfState(const DeviceState& state) {
  {
    const std::lock_guard<std::mutex> lock(rendering.mutex);
    const StatePtr last = rendering.state.lock();
    if (last && *last == state) return rendering.tag;
  }
  return TagOf(state_schema::Render(state));
}

}  // namespace

struct CallScope::Frame : CallFrame {};

void Reset() {
  {
    const std::lock_guard<std::mutex> lock(store.mutex);
    store.committed = std::make_shared<const DeviceState>();
    store.file.reset();
    ++store.generation;
    store.held = false;
    store.saves = 0;
  }
  store.changed.notify_all();
  ClearFaults();
}

std::string UseStateFile(const std::string& path) {
  std::string target = state_file::Resolve(path);
  state_file::ExpectUsable(target, NameFor(path));
  const state_file::Lock exclusive(target, state_file::Lock::kExclusive);
  const Clock::time_point read_at = Clock::now();
  std::optional<state_file::Contents> contents = state_file::Read(target);
  FileView view{target, NameFor(path), std::nullopt, nullptr, false};
  DeviceState state;
  if (contents) {
    state = state_schema::Parse(view.name, contents->text);
    view.identity = contents->identity;
    view.in_doubt = InDoubt(view.identity, read_at);
    view.text = std::make_shared<const std::string>(std::move(contents->text));
  } else {
    state = state_schema::Fresh();
    std::string text = state_schema::Render(state);
    state_file::Save(target, text, [&](const state_file::Identity& identity) {
      view.identity = identity;
      view.in_doubt = InDoubt(view.identity, read_at);
    });
    view.text = std::make_shared<const std::string>(std::move(text));
  }
  const std::lock_guard<std::mutex> lock(store.mutex);
  store.file = std::make_shared<const FileView>(std::move(view));
  store.committed = std::make_shared<const DeviceState>(std::move(state));
  ++store.generation;
  return target;
}

DeviceState Snapshot() { return *Current(); }

std::shared_ptr<const DeviceState> CachedState() {
  return CheckSeen() == FileCheck::kCurrent ? seen.state : nullptr;
}

namespace {

// Runs the waiting changes as one batch, with the store's mutex held by lock, passes the
// leadership on (at the latest when the batch is done) and wakes the changes of the batch.
void Lead(std::unique_lock<std::mutex>& lock) {
  std::vector<Pending*> batch;
  batch.swap(store.queue);
  store.waiting_at_hold = store.held;
  store.changed.wait(lock, [] { return !store.held; });
  store.waiting_at_hold = false;
  lock.unlock();
  Succession succession;
  RunBatch(batch, succession);
  lock.lock();
  succession.Pass();
  for (Pending* taken : batch) {
    taken->done = true;
    taken->wake.notify_one();
  }
}

}  // namespace

// The first of the changes waiting when no commit runs takes them all, and the others wait
// for it; a change that queued behind a running commit is either taken by the next batch or
// leads it.
bool Commit(const Change& change) {
  Pending pending(&change);
  std::unique_lock<std::mutex> lock(store.mutex);
  store.queue.push_back(&pending);
  if (store.committing) {
    pending.wake.wait(lock, [&] { return pending.done || pending.leads; });
  } else {
    store.committing = true;
    pending.leads = true;
  }
  if (!pending.done) Lead(lock);
  TakeFromStore();
  if (current_frame != nullptr) current_frame->state = seen.state;
  lock.unlock();
  if (pending.error) std::rethrow_exception(pending.error);
  return pending.applied;
}

void Modify(const std::function<void(DeviceState&)>& change) {
  Commit([&](DeviceState& state) {
    change(state);
    return true;
  });
}

std::string StateText() { return state_schema::Render(*Current()); }

StateView ViewState() {
  const StatePtr& state = Current();
  const std::shared_ptr<const FileView> file = seen.file;
  const std::lock_guard<std::mutex> lock(rendering.mutex);
  if (!rendering.text || rendering.state.lock() != state) {
    rendering.text.reset();  // gone before the next is made
    std::string text = state_schema::Render(*state);
    // The file holds the same bytes unless it was edited by hand: one copy serves both.
    rendering.text = file && file->text && *file->text == text
                         ? file->text
                         : std::make_shared<const std::string>(std::move(text));
    rendering.tag = TagOf(*rendering.text);
    rendering.state = state;
  }
  return {rendering.text, rendering.tag};
}

void ReplaceState(std::string text, const std::optional<std::vector<std::string>>& tags) {
  std::string name = "device state";
  {
    const std::lock_guard<std::mutex> lock(store.mutex);
    if (store.file) name = NameFor(std::filesystem::path(store.file->path).filename().string());
  }
  if (text.size() > kMaxStateFileBytes)
    throw StateRefused(name + ": larger than " + std::to_string(kMaxStateFileBytes) + " bytes");
  DeviceState replacement;
  try {
    replacement = state_schema::Parse(name, text);
  } catch (const StateError& e) {
    throw StateRefused(e.what());
  }
  std::string().swap(text);  // not held while the state is committed
  {
    const std::lock_guard<std::mutex> lock(rendering.mutex);
    rendering.text.reset();  // not held while the state it renders is replaced
  }
  bool conflict = false;
  const bool kept = Commit([&](DeviceState& state) {
    conflict = tags && std::find(tags->begin(), tags->end(), TagOfState(state)) == tags->end();
    if (conflict) return false;
    state = std::move(replacement);  // a change is applied once
    return true;
  });
  if (conflict) throw StateConflict(name + ": the device changed since it was read");
  if (!kept) {
    throw StateRefused(name + ": larger than " + std::to_string(kMaxStateFileBytes) +
                       " bytes once written");
  }
}

CallScope::CallScope(Recording recording)
    : owned_(current_frame == nullptr ? std::make_unique<Frame>() : nullptr),
      frame_(owned_ ? owned_.get() : current_frame) {
  frame_->recording = frame_->recording || recording == kRecorded;
  current_frame = frame_;
}

CallScope::CallScope(std::shared_ptr<const DeviceState> state, Recording recording)
    : CallScope(recording) {
  if (owned_) frame_->state = std::move(state);
}

CallScope::~CallScope() {
  if (owned_) current_frame = nullptr;
}

const std::vector<JournalEntry>& CallScope::Journal() const { return frame_->journal; }

const std::shared_ptr<const DeviceState>& State() {
  if (current_frame == nullptr) return Current();
  if (!current_frame->state) current_frame->state = Current();
  return current_frame->state;
}

bool Journaling() { return current_frame != nullptr && current_frame->recording; }

void Append(JournalEntry entry) {
  if (Journaling()) current_frame->journal.push_back(std::move(entry));
}

std::size_t Begin(JournalEntry entry) {
  if (!Journaling()) return 0;
  current_frame->journal.push_back(std::move(entry));
  return current_frame->journal.size();
}

void Finish(std::size_t entry, std::string result) {
  if (entry != 0 && Journaling()) current_frame->journal[entry - 1].result = std::move(result);
}

void HoldCommits(bool hold) {
  {
    const std::lock_guard<std::mutex> lock(store.mutex);
    store.held = hold;
  }
  store.changed.notify_all();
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

// The call scope: the state one method call sees from its first platform call to its last, the
// journal of those calls, and the changes the call commits, after which it goes on with the
// committed state (T2).
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "sim/device.h"
#include "sim/stand_in.h"
#include "store.h"

namespace sim {

// Keeps one frame for a thread's open scopes, nested ones sharing it, with the state snapshot, the
// journal and the refusal flag. The snapshot is taken at the first read through StateOfCall,
// unless the outermost scope was given one, and replaced by the thread's own commits, so reads in
// between agree even while other threads commit. Commit and Modify both go through CommitState,
// which checks the refusal before it queues anything.
struct CallScope::Frame {
  StatePtr state;
  bool recording = false;
  bool refuses_changes = false;
  std::vector<JournalEntry> journal;
};

namespace {

thread_local CallScope::Frame* current_frame = nullptr;

}  // namespace

CallScope::CallScope(Recording recording)
    : owned_(current_frame == nullptr ? std::make_unique<Frame>() : nullptr),
      frame_(owned_ ? owned_.get() : current_frame),
      refused_before_(frame_->refuses_changes) {
  // Recording, once a nested scope asks for it, stays on until the outermost scope ends.
  frame_->recording = frame_->recording || recording == kRecorded;
  current_frame = frame_;
}

CallScope::CallScope(std::shared_ptr<const DeviceState> state, Recording recording)
    : CallScope(recording) {
  // An inner scope drops the state it is given: the outer call's snapshot stands.
  if (owned_) frame_->state = std::move(state);
}

CallScope::~CallScope() {
  // Ends a refusal made in this scope, while one made earlier by an outer scope stays in force.
  frame_->refuses_changes = refused_before_;
  if (owned_) current_frame = nullptr;
}

const std::vector<JournalEntry>& CallScope::Journal() const { return frame_->journal; }

void CallScope::RefuseChanges() { frame_->refuses_changes = true; }

namespace {

void RefuseChangeWhereRefused() {
  if (current_frame != nullptr && current_frame->refuses_changes)
    throw ChangeRefused("a change was made in a call that is to read only");
}

}  // namespace

bool CommitState(StateChange change) {
  RefuseChangeWhereRefused();
  CommitOutcome outcome = CommitInBatch(std::move(change));
  // Set before the rethrow, and also when the change was not applied, so a caller that catches the
  // error goes on with the committed state.
  if (current_frame != nullptr) current_frame->state = std::move(outcome.committed);
  if (outcome.error) std::rethrow_exception(outcome.error);
  return outcome.applied;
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

const std::shared_ptr<const DeviceState>& StateOfCall() {
  if (current_frame == nullptr) return FreshThreadCopy().state;
  if (!current_frame->state) current_frame->state = FreshThreadCopy().state;
  return current_frame->state;
}

bool Journaling() { return current_frame != nullptr && current_frame->recording; }

void Append(JournalEntry entry) {
  if (Journaling()) current_frame->journal.push_back(std::move(entry));
}

// Returns the entry's index plus one, leaving 0 for "not recorded": the first entry gives 1, with
// which Finish fills journal[0]. An index, unlike a pointer, stays good when the journal grows.
std::size_t Begin(JournalEntry entry) {
  if (!Journaling()) return 0;
  current_frame->journal.push_back(std::move(entry));
  return current_frame->journal.size();
}

void Finish(std::size_t entry, std::string result) {
  if (entry != 0 && Journaling()) current_frame->journal[entry - 1].result = std::move(result);
}

}  // namespace sim

// The committed state and the state file's view of it: the store every thread of the process
// shares, the copy of it each thread keeps, and the one way a new committed state is published.
//
// The store's rules. Comments here and in the development guide name them by number. Each group
// names the files that keep it; beneath the store, state_file.* (the file's I/O and lock),
// file_watch.* and known_file.* (what this process knows of the file) know nothing of it, and
// state_schema.* (the file's form) nothing of any file.
//
// A commit passes these states, in this order (commit.cpp):
//  S1 Queued: the change waits in the store's queue (Commit).
//  S2 Taken: a leader takes the whole queue as its batch: the change that queued while no commit
//     led, or the first that queued behind the leader before it, handed the leadership by it
//     (S4). A hold (HoldCommits) keeps the leader here.
//  S3 Applied: the leader runs the batch's changes in queue order (C1-C4) and renders the result
//     once. While a save is in flight (S4), it first does so on that save's state, without L1
//     (built ahead), and takes the changes that queue meanwhile into its batch, run and
//     rendered on what the batch made so far, for as long as that is likely to end before the
//     save does (as long as the last save's steps, less the last build). Then, under the file's
//     exclusive lock (L1), the batch built ahead stands only when that save was made and the file
//     is still the one it wrote (F1-F5); else, as when nothing was built ahead, the leader reads
//     the file again unless it is current and runs the changes again on what it holds (C1).
//  S4 Saving: the batch's state becomes the save in flight and the leader passes the leadership
//     on; then the text is written beside the file, synced and renamed over it, and the leader
//     publishes (P2) and lets go of L1, in this order. A save that fails ends the save in flight
//     unpublished, and its batch's changes fail. A batch that changed nothing publishes the
//     state it read, unwritten, and then waits until every rename this process made before it
//     published is durable (S5), since that state may be a save whose folder sync still runs.
//     A hold (HoldSaves) keeps the leader before the write; another (HoldFolderSyncs) keeps it
//     after the rename, the leadership passed on and L1 let go of, before the folder's sync.
//  S5 Durable: the folder's sync made the rename durable; the leader counts the save
//     (sim/commit_counts.h) and wakes the batch's changes, each with the committed state its
//     call goes on with (T2), and each Commit returns. No change is answered before its own
//     batch's save is durable, whatever state its batch was built on.
//  A device in memory passes S1 to S3 without lock, file or save in flight, then publishes and
//  wakes at once.
//
// Locks, in the order they are taken; none is waited for while a later one is held (L1:
// state_file.cpp; L2, L3: commit.cpp, store.cpp):
//  L1 The file's lock (state_file::Lock): this process's reader-writer lock of the file, then
//     the flock of FILE.lock, which only ever waits for another process. Exclusive: UseStateFile,
//     and a leader from the check of S3 to its publication in S4. Shared: a read of a file that
//     changed (F3). A wait for another process's lock is bounded (state_file::Acquire).
//  L2 The store's mutex: committed, file, the generation's writes, the queue, the leadership
//     (committing, held, waiting_at_hold, saves, the last save's steps), the save in flight, the
//     batch built ahead
//     and the hold on saves.
//     Never held across file I/O or a change.
//  L3 A queued change's own mutex: done, leads and committed. The leader sets applied and error
//     before it sets done under L3, and wakes the change after letting go of L2.
//  Leaves, under which nothing else is taken: the watch's mutex (file_watch.h), the last
//  render's (rendered_state.cpp) and the commit counts' (commit_counts.cpp).
//
// Publishing (store.cpp, commit.cpp):
//  P1 Store::Publish, with L2 held, is the only way the committed state and the file's view
//     change; they change together, and the generation counts it.
//  P2 A leader publishes its batch's state once the file is replaced (S4), whatever was published
//     since it began: it held L1 exclusive from its check of the file to its rename, and its
//     batch was built on what the file held at that check (S3), so its state is the file's.
//  P3 A thread publishes what it read from the file (PublishRead) only while the generation is
//     the one its copy was taken at, so that nothing published since is undone, and only when the
//     read tells something the store does not know (a new state or identity, or a view trusted
//     from now on, F4); else it takes the store's copy. A read dropped because the generation
//     moved is looked at again from that copy (FreshThreadCopy): a commit may have published a
//     save older than what the thread read, whose view then shows the file as not current (F1).
//     A read that would be dropped so is not made: before it reads, and again once it holds L1
//     shared, a thread whose copy is no longer the store's looks at the store's copy first.
//  P4 UseStateFile and Reset publish a new device, whatever the store holds.
//
// Each thread's copy (store.cpp; T2: call_scope.cpp):
//  T1 Each thread keeps the committed state and view as it last took them, under L2, and takes
//     them again only when the generation moved: a look at an unchanged store takes no lock and
//     writes nothing another thread reads.
//  T2 A call scope keeps the state of its first platform call to its last; a Commit made in it
//     moves it on to the committed state of S5, which holds the scope's own change: the commit
//     returns that state (CommitOutcome) and the scope takes it, so that the store knows nothing
//     of call scopes.
//  T3 A thread about to wait idle (serve's call pool) lets go of its copy (LetGoOfThreadCopy), so
//     that no state or text replaced since stays alive in a thread that makes no look; its next
//     look takes the store's copy under L2.
//
// Freshness (KnownFile, CheckFile: known_file.cpp; FileWatch::ChangesSince: file_watch.cpp; F5:
// store.cpp; F6: loop_watch.cpp):
//  F1 A view's mark is the watch's, taken just before the file is read, or given by the watch for
//     this process's own replacement of the file (file_watch.h). A view whose mark is still the
//     watch's is current: the watch saw nothing that may have changed the file. So is the view
//     a save replaces, from its rename to its publication (P2), while nothing but that rename
//     moved the mark: until then the state before the save is the committed one, so a look
//     neither stats the file nor waits for L1 to find the save's state unpublished.
//  F2 Without the watch, or once it saw such an event, the file's stat decides: changed when its
//     identity differs from the view's; in doubt when it is the same but the file was written
//     within its timestamps' granularity of when the view was taken, or the watch saw an event;
//     otherwise current.
//  F3 A changed file is read under L1 shared. A file in doubt is first read without it (saves
//     replace the file whole) and read again under it only when its text differs.
//  F4 A view is trusted from the moment it was taken when it is watched or not in doubt. What a
//     view knows of its file (identity, mark, doubt) is set in one place (KnownFile::Took).
//  F5 A symbolic link at the file's path is followed again whenever the view is not current: a
//     link replaced, or pointed elsewhere, takes the new target into use as UseStateFile does.
//  F6 A thread whose event loop waits on the watch's descriptor (LoopWaitsOn: serve's network
//     threads) looks at the watch without a system call: what is queued is its loop's to read
//     (DrainLoopWatch, under the watch's mutex like any read of it), and the mark decides
//     meanwhile; every other thread polls the descriptor at every look (F1). A call that the
//     loop runs after its next look (the host queues it behind the reactor's next pass and
//     again behind what that pass queued) knows of every event queued before the pass's
//     epoll_wait, so of every event queued before its request was read, however it was read (a
//     readiness the pass reported, or a read tried at once after an answer or on a new
//     connection): that wait reports the descriptor while an event is unread, and the loop's
//     read of it is queued ahead of the call; an event another thread read first was counted
//     in the watch's draining count before that read, so the call waits for its handling or
//     meets the mark it moved. An edit whose system call returned before the client sent its
//     request is therefore seen. Not promised: a pass takes at most 128 ready descriptors, in
//     the order they became ready, so with more of them ready before the event the call may
//     come before the event is read (one pass later it is). A look at another watch than the
//     loop's (UseStateFile, F5, Reset) polls, and tells the loop to take the current one; a
//     watch lost tells its loop to let go of it.
//
// Changes (Commit, CommitState: call_scope.cpp; their runs: commit.cpp):
//  C1 A change is a function of the state it is given, and may run more than once: when the
//     batch's text cannot be written every change of it runs again, one at a time, on the state
//     before the batch; when its batch was built ahead on a save that failed, or on a file
//     replaced since, every change of it runs again on what the file holds (S3). It keeps
//     nothing of one run for the next, moves nothing out of what it holds, and whatever it
//     reports besides its result it sets anew on every run (the last run's stands).
//  C2 A change runs on its leader's thread, with L1 held exclusive or ahead of it (S3): it calls
//     nothing of the store (Commit, CommittedState, RenderedCommittedState, a platform call) and
//     takes no lock but a leaf.
//  C3 A change refused (false or null) or throwing leaves no trace; the others of its batch
//     stand.
//  C4 The file refuses a batch's state, not each change's: only when the batch's text cannot be
//     written are its changes run again one at a time (C1), each refused whose own state cannot
//     be written. A change whose state the file would refuse is kept when a later change of its
//     batch replaces that state, as though the two were made one after the other with nothing
//     seen between them.
//  C5 A change made on a thread whose call scope refuses changes (CallScope::RefuseChanges)
//     throws ChangeRefused before it is queued: it joins no batch and leaves no trace.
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

#include "known_file.h"
#include "sim/device.h"
#include "state_file.h"

namespace sim {

// A change as the commit queue runs it (C1-C3): the state after it, made from the state before
// it, or null to refuse it.
using StateChange = std::function<StatePtr(const StatePtr&)>;

// As Commit, for a change that makes its state from the one it is given; the calling thread's
// call scope goes on with the committed state (T2), and a scope that refuses changes refuses it
// (C5).
bool CommitState(StateChange change);

// What a change's commit ends with (S5): whether it was applied or what it threw, and the
// committed state its call goes on with (T2).
struct CommitOutcome {
  bool applied = false;
  StatePtr committed;
  std::exception_ptr error;
};
// S1 to S5 for change, queued with whatever changes come with it; the outcome's error is the
// caller's to throw.
CommitOutcome CommitInBatch(StateChange&& change);

// A change waiting in the commit queue for its batch (S1), woken by its leader (L3, S5).
struct QueuedChange {
  explicit QueuedChange(StateChange c) : change(std::move(c)) {}
  const StateChange change;
  const std::chrono::steady_clock::time_point queued_at = std::chrono::steady_clock::now();
  bool applied = false;
  std::exception_ptr error;
  std::mutex mutex;
  bool done = false;             // under mutex, as the two below
  bool leads = false;            // handed the next batch by the leader before it
  StatePtr committed;            // once done: the committed state its call goes on with
  std::condition_variable wake;  // done, or leads
};
using QueuedChangePtr = std::shared_ptr<QueuedChange>;  // kept by its leader while it wakes it

// The committed state and the changes waiting for it; mutex is L2.
struct Store {
  std::mutex mutex;
  StatePtr committed = std::make_shared<const DeviceState>();
  KnownFilePtr file;  // null while the device lives in memory
  // Counts replacements of committed and file (P1); read without the mutex (T1).
  std::atomic<std::size_t> generation{1};
  // The commit queue (commit.cpp), under the same mutex, since a batch's leader publishes its
  // state and passes the leadership on in one step (S4).
  std::vector<QueuedChangePtr> queue;
  bool committing = false;       // a leader runs a batch
  bool held = false;             // HoldCommits
  bool waiting_at_hold = false;  // a leader waits for the hold to be lifted
  int saves = 0;                 // writes of the state file by commits
  bool saves_held = false;       // HoldSaves
  bool waiting_at_save_hold = false;
  // The changes of a batch built on the save in flight that waits for it (ChangesBuiltAhead).
  std::size_t built_ahead = 0;
  bool folder_syncs_held = false;  // HoldFolderSyncs
  bool waiting_at_folder_sync_hold = false;
  std::condition_variable hold_lifted;  // any hold
  // This process's replacements of the file (S4), and how many of the first of them a folder
  // sync has made durable since (S5), by which a batch that saves nothing waits for the state
  // it read to be durable. Never reset, so that no wait outlives its count.
  std::uint64_t renames = 0;
  std::uint64_t durable_renames = 0;
  int awaiting_durable = 0;  // batches that wait so (ChangesAwaitingDurability)
  std::condition_variable renames_durable;
  // The save in flight (S4): the state it writes and its text, null while none runs.
  StatePtr saving;
  TextPtr saving_text;
  std::chrono::steady_clock::time_point saving_since;
  // The write, sync and rename of the last save, by which a leader building ahead tells
  // whether changes that queue now can still join its batch before the save in flight ends.
  std::chrono::steady_clock::duration last_save_steps{0};
  // A leader that built its batch ahead waits for the save in flight to end, or for changes
  // to join its batch (S3).
  bool ahead_waits = false;
  std::condition_variable ahead_wake;

  // P1: with the mutex held, makes state the committed state, with file_view the file's view of
  // it (null for a device in memory), for every thread's next look.
  void Publish(StatePtr state, KnownFilePtr file_view);
};

extern Store store;

// The committed state and the file's view as one thread last took them from the store.
struct ThreadCopy {
  std::size_t generation = 0;
  StatePtr state;
  KnownFilePtr file;
};

// With the store's mutex held: the store as it is now, taken as this thread's copy.
const ThreadCopy& TakeThreadCopy();

// The committed state, after a look at the file (F1-F5), as this thread's copy (T1), until its
// next look.
const ThreadCopy& FreshThreadCopy();

// F5: the committed state as this thread's copy, with the target of the file's link taken into
// use when the link leads elsewhere now. For a leader, before it takes the file's lock.
void FollowLink();

using SteadyTime = std::chrono::steady_clock::time_point;
// With L1 held, as a commit's rename is made: the rename before it, which saves made durable out
// of their order (a later save's folder sync may end first) would not tell.
std::optional<SteadyTime> NoteRename(SteadyTime renamed);
// Counts a commit's save of sets changes once durable (sim/commit_counts.h), for a batch whose
// first change queued at queued_at: a cycle back to back when that was before the rename of the
// save before, previous_rename.
void CountSave(const state_file::SaveTimes& times, std::int64_t sets, SteadyTime queued_at,
               std::optional<SteadyTime> previous_rename);
void ResetCommitCounts();

}  // namespace sim

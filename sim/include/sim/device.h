// The simulated device behind the stand-in platform libraries (libkivosim): its committed
// state, kept in memory or in a state file that several processes share, and the call scope
// through which one method call sees one state and records its platform calls. Tests and tools
// set the state here; the module only ever reaches it through the platform's own functions.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/device_errors.h"
#include "sim/state.h"
#include "sim/state_text.h"

namespace sim {

// The device as a fresh process sees it: OVS stopped, nothing registered, no interfaces, no
// faults, and kept in memory only.
void Reset();

// From now on (until Reset) the device lives in the JSON file at path, shared with every
// process that uses the same file. A missing file is created with a small device: two Ethernet
// ports, a VLAN over one of them, an OVS master, OVS stopped, nothing registered. A path that
// is a symbolic link is followed: its target is read and replaced, and the link stays. Throws
// StateError when the file cannot be used, and so do later reads and changes. Returns the path
// of the file read and replaced: path, or its target.
std::string UseStateFile(const std::string& path);

// The committed state, read again first when the state file changed.
DeviceState CommittedState();
// The committed state when taking it needs no file I/O: null when the file changed or may have
// changed unseen, since it must then be read, under its lock when it changed. The state file's
// watch tells without a stat; where the file is not watched, or the watch saw an event, its
// stat does, and a file written within two ticks of the coarse clock of when it was read may
// have changed unseen.
std::shared_ptr<const DeviceState> CommittedStateIfCurrent();

// On a thread about to wait idle: it lets go of its copy of the committed state (rule T3 of
// sim/device/store.h), which would otherwise keep a state replaced since alive until its next
// look.
void LetGoOfThreadCopy();

// The state file's watch read by an event loop (serve's network threads) rather than polled by
// every call (rule F6 of sim/device/store.h): the loop waits on the descriptor, hands what is
// queued to DrainLoopWatch, and orders each call it runs after its next look.
struct LoopWatch {
  std::shared_ptr<void> watch;  // null: the file in use has no watch, or the device is in memory
  int descriptor = -1;          // a duplicate of the watch's, the caller's to close
};
// The watch of the file in use now, for the calling thread's loop.
LoopWatch WatchForLoop();
// On the loop's thread, once it waits on watch's descriptor (none: it waits on nothing): from
// now on a look at that watch on this thread makes no system call.
void LoopWaitsOn(const LoopWatch& watch);
// When the descriptor is readable: what is queued is read and handled. False once the watch is
// lost: the loop then lets go of it.
bool DrainLoopWatch(const LoopWatch& watch);
// Whether this thread's loop waits on a watch.
bool LoopReadsWatch();
// Whether a look on this thread met a watch its loop does not wait on (the file taken into use
// again, a link followed): the loop then takes the current one.
bool LoopWatchBehind();

// Changes the state: change edits a copy and returns false to refuse it. Changes that arrive
// together are applied in order and saved with one durable write; Commit returns once its
// change is on disk, true when it was applied. A change is also refused, leaving no trace,
// when the state file would grow past kMaxStateFileBytes or hold text that is not UTF-8. A
// change may run more than once, each time on a fresh copy: it is a function of the state it
// is given (the store's rules, sim/device/store.h).
using Change = std::function<bool(DeviceState&)>;
bool Commit(const Change& change);
// A change that is never refused by its own choice.
void Modify(const std::function<void(DeviceState&)>& change);

// The committed state as the state file's JSON text.
std::string CommittedStateText();
// The same text, rendered once for each committed state and shared by every reader of it, and
// its tag: an opaque ASCII text that differs whenever the text does, whoever changed the state
// (this process, another one, or a hand edit of the file).
struct RenderedState {
  std::shared_ptr<const std::string> text;
  std::string tag;
};
RenderedState RenderedCommittedState();
// Replaces the whole state with what text says, checked exactly like a hand-edited state file:
// throws StateRefused naming the member at fault, and then changes nothing (a file that cannot
// be read or written throws StateError). With tags, the state is replaced only while
// RenderedCommittedState would give it one of them (checked as part of the commit); else
// StateConflict, and nothing changes.
void ReplaceState(std::string text,
                  const std::optional<std::vector<std::string>>& tags = std::nullopt);

// One platform call as a method made it.
struct JournalEntry {
  std::string function;
  std::string args;    // the arguments, strings quoted as in JSON
  std::string result;  // what it returned or filled in; empty for a call that returns nothing
};
// Function(args) = result, or Function(args) when there is no result.
std::string Encode(const JournalEntry& entry);
std::vector<std::string> Encode(const std::vector<JournalEntry>& journal);

// One method call, from the host's side. While the scope lives, the platform calls made on its
// thread see the state as it was at the first of them (and after the call's own changes), and,
// when recording, are journaled in order. A scope opened while another lives on the same thread
// joins the outer one.
class CallScope {
 public:
  enum Recording { kUnrecorded, kRecorded };
  explicit CallScope(Recording recording = kUnrecorded);
  // A scope whose calls see state (from CommittedStateIfCurrent), unless it joins an outer scope.
  explicit CallScope(std::shared_ptr<const DeviceState> state, Recording recording = kUnrecorded);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  const std::vector<JournalEntry>& Journal() const;
  // From now on until this scope ends, a change made on this thread throws ChangeRefused: for
  // a call that is to read only.
  void RefuseChanges();

  // Used by the stand-ins through the functions of stand_in.h.
  struct Frame;

 private:
  std::unique_ptr<Frame> owned_;  // null for a scope that joined an outer one
  Frame* frame_;
  bool refused_before_;  // whether the frame refused changes when this scope opened
};

}  // namespace sim

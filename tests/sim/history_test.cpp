// Short random concurrent histories against the device store, each checked against a
// sequential model of the device.
//
// The consistency model checked, with the state file watched:
// - Every operation takes effect at one point between its call and its return, in an order
//   consistent with real time: commits (sets, replacements), another process's edits of the file
//   and reads alike. The edits are made under the file's lock, as `call` and another serve make
//   theirs; an editor that takes no lock and saves while a commit runs may be overwritten by
//   it, which no order explains: the back-edit tests of device_test.cpp make those edits alone.
// - A read outside a call scope (CommittedState, RenderedCommittedState) gives the state at its
// point; a call scope
//   gives the state at its first read to its last; a set's call goes on with a state at or after
//   its own change.
// - A set the file refuses, and a replacement against a tag the state no longer has, change
//   nothing; a replacement with no tag, or one the state still has, makes the state it names.
//   The file refuses a batch's state, not each change's: a set it refuses may be answered as
//   applied when a later change of its batch replaces the state, as though the two were made
//   one after the other with nothing seen between them.
// - CommittedStateIfCurrent offers the state at its point exactly when nothing but this process has
// written
//   the file since this process last read or wrote it, and no commit of this process is under
//   way (one that has replaced the file but not yet published its state makes the file look
//   changed): a state committed here is current once its commit is done, and after an edit
//   nothing is offered until the file is read again.
// The check is exact: the histories are small enough (3 or 4 threads, 2 or 3 operations each)
// to try every order that real time allows.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ovs_test.h"
#include "sim/device.h"
#include "sim/faults.h"
#include "sim/stand_in.h"

namespace ovs_test {
namespace {

// What the histories' states differ in: every state they make holds nothing else, so two
// states with the same projection have the same text and the same tag.
struct Projection {
  bool running = false;
  std::set<std::string> names;
  bool operator==(const Projection& other) const {
    return running == other.running && names == other.names;
  }
  bool operator!=(const Projection& other) const { return !(*this == other); }
  bool operator<(const Projection& other) const {
    return running != other.running ? running < other.running : names < other.names;
  }
};

Projection Project(const sim::DeviceState& state) {
  Projection projection{state.ovs_running, {}};
  for (const auto& entry : state.registry) projection.names.insert(entry.first);
  return projection;
}

Projection ProjectText(const std::string& text) {
  const Json::Value value = ParseJson(text);
  Projection projection{value["ovs_running"].asBool(), {}};
  for (const std::string& name : value["registry"].getMemberNames()) projection.names.insert(name);
  return projection;
}

std::string TextOf(const Projection& projection) {
  std::string text = std::string("{\"ovs_running\": ") + (projection.running ? "true" : "false") +
                     ", \"registry\": {";
  const char* separator = "";
  for (const std::string& name : projection.names) {
    text += separator + ("\"" + name + "\": {}");
    separator = ", ";
  }
  return text + "}}";
}

std::ostream& operator<<(std::ostream& out, const Projection& projection) {
  return out << TextOf(projection);
}

enum class Kind {
  kSet,           // a set the file keeps, in a call scope
  kRefusedSet,    // a set whose name is not UTF-8, which the file refuses
  kReplace,       // ReplaceState with no tag
  kReplaceSeen,   // ReplaceState against the tag of the thread's last view
  kReplaceStale,  // ReplaceState against a tag no state has
  kEditRenamed,   // another process's edit: a new file renamed over it
  kEditInPlace,   // another process's edit: the file rewritten where it is
  kSnapshot,
  kView,
  kScope,   // two reads in one call scope
  kCached,  // CommittedStateIfCurrent
};

const char* NameOf(Kind kind) {
  static const char* const names[] = {
      "set",           "refused set", "replace", "replace seen", "replace stale", "edit renamed",
      "edit in place", "snapshot",    "view",    "scope",        "cached"};
  return names[static_cast<int>(kind)];
}

// What goes through the commit queue.
bool Commits(Kind kind) { return kind <= Kind::kReplaceStale; }

bool Makes(Kind kind) { return kind >= Kind::kReplace && kind <= Kind::kEditInPlace; }

struct Operation {
  Kind kind;
  std::string name;    // of the set's name, or the state a replacement or an edit makes
  Projection makes;    // what a replacement or an edit makes
  int seen_view = -1;  // kReplaceSeen: the index in its thread of the view whose tag it sends
  // What happened.
  long start = 0;
  long end = 0;
  bool applied = false;             // a set's result; a replacement not refused for its tag
  std::optional<Projection> first;  // a set's call's state before its change
  std::optional<Projection> state;  // what a read gave; a set's call's state after it
  std::string tag;                  // a view's
  std::string failure;              // anything thrown that the model does not expect
};

using Thread = std::vector<Operation>;

std::atomic<long> ticks{0};

// Another process's edit, under the file's lock as every writer of the file takes it.
void Edit(const std::string& path, const std::string& text, bool renamed) {
  const int lock = open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  if (renamed) {
    WriteFile(path + ".edit", text);
    ASSERT_EQ(rename((path + ".edit").c_str(), path.c_str()), 0);
  } else {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  close(lock);
}

void Perform(Operation& op, const Thread& done, const std::string& path) {
  op.start = ++ticks;
  try {
    switch (op.kind) {
      case Kind::kSet:
      case Kind::kRefusedSet: {
        const sim::CallScope scope;
        op.first = Project(*sim::StateOfCall());
        op.applied = sim::Commit([&](sim::DeviceState& d) {
          d.registry[op.name] = {};
          return true;
        });
        op.state = Project(*sim::StateOfCall());
        break;
      }
      case Kind::kReplace:
      case Kind::kReplaceSeen:
      case Kind::kReplaceStale: {
        std::optional<std::vector<std::string>> tags;
        if (op.kind == Kind::kReplaceSeen) tags = {{done[op.seen_view].tag}};
        if (op.kind == Kind::kReplaceStale) tags = {{"no state's tag"}};
        try {
          sim::ReplaceState(TextOf(op.makes), tags);
          op.applied = true;
        } catch (const sim::StateConflict&) {
          op.applied = false;
        }
        break;
      }
      case Kind::kEditRenamed:
      case Kind::kEditInPlace:
        Edit(path, TextOf(op.makes), op.kind == Kind::kEditRenamed);
        break;
      case Kind::kSnapshot:
        op.state = Project(sim::CommittedState());
        break;
      case Kind::kView: {
        const sim::RenderedState view = sim::RenderedCommittedState();
        op.state = ProjectText(*view.text);
        op.tag = view.tag;
        break;
      }
      case Kind::kScope: {
        const sim::CallScope scope;
        const sim::DeviceState* const first = sim::StateOfCall().get();
        op.state = Project(*first);
        std::this_thread::yield();
        if (sim::StateOfCall().get() != first) op.failure = "the scope's state changed within it";
        break;
      }
      case Kind::kCached:
        if (const auto cached = sim::CommittedStateIfCurrent()) op.state = Project(*cached);
        break;
    }
  } catch (const std::exception& e) {
    op.failure = e.what();
  }
  op.end = ++ticks;
}

// The model's device: its state, whether another process wrote the file since this one last
// read or wrote it, and whether the state holds what the file refuses, which only a later
// change of the same batch can undo.
struct Model {
  Projection state;
  bool edited = false;
  bool unwritable = false;
  bool operator<(const Model& other) const {
    return std::tie(edited, unwritable, state) <
           std::tie(other.edited, other.unwritable, other.state);
  }
};

// Every order real time allows, tried by depth, each thread's operations in their own order.
// A set has three steps at three points, in this order: its call's first read, its change, and
// the state its call goes on with.
class Linearizability {
 public:
  Linearizability(const std::vector<Thread>& threads, Projection initial)
      : threads_(threads), initial_(std::move(initial)) {}

  bool Explained() {
    const Model start{initial_, false};
    return Explain(std::vector<int>(threads_.size(), 0), start);
  }

 private:
  static int Steps(const Operation& op) {
    return op.kind == Kind::kSet || op.kind == Kind::kRefusedSet ? 3 : 1;
  }

  // How many of thread t's operations are done once it took steps steps.
  int Done(std::size_t t, int steps) const {
    int ops = 0;
    for (const Operation& op : threads_[t]) {
      steps -= Steps(op);
      if (steps < 0) break;
      ++ops;
    }
    return ops;
  }

  // The operation and step thread t is at, or null when it is through.
  const Operation* At(std::size_t t, int steps, int& step) const {
    for (const Operation& op : threads_[t]) {
      if (steps < Steps(op)) {
        step = steps;
        return &op;
      }
      steps -= Steps(op);
    }
    return nullptr;
  }

  // Whether every operation that returned before op was called is done.
  bool MayBegin(const Operation& op, const std::vector<int>& progress) const {
    for (std::size_t u = 0; u < threads_.size(); ++u) {
      const int done = Done(u, progress[u]);
      for (std::size_t n = static_cast<std::size_t>(done); n < threads_[u].size(); ++n)
        if (threads_[u][n].end < op.start) return false;
    }
    return true;
  }

  bool DuringACommit(const Operation& op) const {
    for (const Thread& thread : threads_)
      for (const Operation& other : thread)
        if (Commits(other.kind) && other.start < op.end && op.start < other.end) return true;
    return false;
  }

  // The model after op's step, or nullopt when op's reply is not what the model gives there.
  std::optional<Model> Step(const Operation& op, int step, const Model& model,
                            const std::size_t t) const {
    if (!op.failure.empty()) return std::nullopt;
    const bool changes = Commits(op.kind) && step == Steps(op) / 2;
    if (model.unwritable && !changes) return std::nullopt;
    Model next = model;
    switch (op.kind) {
      case Kind::kSet:
      case Kind::kRefusedSet:
        if (step == 0) {
          if (op.first != model.state) return std::nullopt;
          next.edited = false;
          return next;
        }
        if (step == 2) {
          if (op.state != model.state) return std::nullopt;
          return next;
        }
        if (op.kind == Kind::kSet && !op.applied) return std::nullopt;
        if (op.applied) next.state.names.insert(op.name);
        next.unwritable = model.unwritable || (op.applied && op.kind == Kind::kRefusedSet);
        next.edited = false;
        return next;
      case Kind::kReplace:
      case Kind::kReplaceSeen:
      case Kind::kReplaceStale: {
        bool matches = op.kind == Kind::kReplace;
        if (op.kind == Kind::kReplaceSeen) matches = threads_[t][op.seen_view].state == model.state;
        if (op.applied != matches) return std::nullopt;
        if (matches) {
          next.state = op.makes;
          next.unwritable = false;
        }
        next.edited = false;
        return next;
      }
      case Kind::kEditRenamed:
      case Kind::kEditInPlace:
        next.state = op.makes;
        next.edited = true;
        return next;
      case Kind::kSnapshot:
      case Kind::kView:
      case Kind::kScope:
        if (op.state != model.state) return std::nullopt;
        next.edited = false;
        return next;
      case Kind::kCached:
        if (!op.state)
          return model.edited || DuringACommit(op) ? std::optional<Model>(next) : std::nullopt;
        if (model.edited || op.state != model.state) return std::nullopt;
        return next;
    }
    return std::nullopt;
  }

  bool Explain(const std::vector<int>& progress, const Model& model) {
    if (!tried_.insert({progress, model}).second) return false;
    bool through = true;
    for (std::size_t t = 0; t < threads_.size(); ++t) {
      int step = 0;
      const Operation* op = At(t, progress[t], step);
      if (op == nullptr) continue;
      through = false;
      if (step == 0 && !MayBegin(*op, progress)) continue;
      const std::optional<Model> next = Step(*op, step, model, t);
      if (!next) continue;
      std::vector<int> after = progress;
      ++after[t];
      if (Explain(after, *next)) return true;
    }
    return through && !model.unwritable;
  }

  const std::vector<Thread>& threads_;
  const Projection initial_;
  std::set<std::pair<std::vector<int>, Model>> tried_;
};

// A random history: thread 0 begins with a set that leads a held commit, thread 1 with a set
// the file refuses, queued behind it with whatever the others begin with; so every history has
// a batch, and a change the file refuses in it.
std::vector<Thread> Plan(std::mt19937& random) {
  const int thread_count = std::uniform_int_distribution<int>(3, 4)(random);
  std::vector<Thread> threads(static_cast<std::size_t>(thread_count));
  for (int t = 0; t < thread_count; ++t) {
    const int count = std::uniform_int_distribution<int>(2, 3)(random);
    int last_view = -1;
    for (int n = 0; n < count; ++n) {
      Operation op{};
      if (t == 0 && n == 0) {
        op.kind = Kind::kSet;
      } else if (t == 1 && n == 0) {
        op.kind = Kind::kRefusedSet;
      } else {
        op.kind = static_cast<Kind>(
            std::uniform_int_distribution<int>(0, static_cast<int>(Kind::kCached))(random));
      }
      if (op.kind == Kind::kReplaceSeen && last_view < 0) op.kind = Kind::kView;
      const std::string id = std::to_string(t) + "-" + std::to_string(n);
      op.name = op.kind == Kind::kRefusedSet ? "refused\xff" + id : "set" + id;
      op.makes = {std::uniform_int_distribution<int>(0, 1)(random) == 1, {"made" + id}};
      op.seen_view = last_view;
      if (op.kind == Kind::kView) last_view = n;
      threads[static_cast<std::size_t>(t)].push_back(op);
    }
  }
  return threads;
}

// The threads' first writes wait in the commit queue behind thread 0's held commit, and the
// hold is lifted once they all do.
void RunHistory(std::vector<Thread>& threads, const std::string& path) {
  int queued = 0;
  for (std::size_t t = 1; t < threads.size(); ++t)
    queued += std::any_of(threads[t].begin(), threads[t].end(),
                          [](const Operation& op) { return Commits(op.kind); });
  const auto body = [&](std::size_t t) {
    for (Operation& op : threads[t]) Perform(op, threads[t], path);
  };
  sim::HoldCommits(true);
  std::vector<std::thread> running;
  running.emplace_back(body, 0);
  while (!sim::CommitHeld()) std::this_thread::yield();
  for (std::size_t t = 1; t < threads.size(); ++t) running.emplace_back(body, t);
  while (sim::WaitingChanges() < queued) std::this_thread::yield();
  sim::HoldCommits(false);
  for (std::thread& thread : running) thread.join();
}

std::string Describe(const std::vector<Thread>& threads) {
  std::ostringstream out;
  for (std::size_t t = 0; t < threads.size(); ++t) {
    for (const Operation& op : threads[t]) {
      out << "  thread " << t << " [" << op.start << ", " << op.end << "] " << NameOf(op.kind);
      if (op.kind == Kind::kSet || op.kind == Kind::kRefusedSet) out << " " << op.name;
      if (Makes(op.kind)) out << " makes " << op.makes;
      out << ": applied " << op.applied;
      if (op.first) out << ", first " << *op.first;
      if (op.state) out << ", state " << *op.state;
      if (!op.failure.empty()) out << ", threw " << op.failure;
      out << "\n";
    }
  }
  return out.str();
}

unsigned Seed() {
  const char* given = std::getenv("OVS_HISTORY_SEED");
  return given != nullptr ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
}

// Each history starts from a file written by another process, and ends with a read after all.
TEST_F(StateFileTest, ConcurrentHistoriesAreExplainedByASequentialDevice) {
  UseWatchedFolder();
  if (IsSkipped()) return;
  constexpr int kHistories = 400;
  const unsigned seed = Seed();
  SCOPED_TRACE("OVS_HISTORY_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  for (int history = 0; history < kHistories; ++history) {
    const Projection initial{false, {"initial"}};
    sim::Reset();
    WriteFile(path_, TextOf(initial));
    sim::UseStateFile(path_);
    std::vector<Thread> threads = Plan(random);
    RunHistory(threads, path_);
    Operation last{};
    last.kind = Kind::kSnapshot;
    Perform(last, {}, path_);
    threads.push_back({last});
    ASSERT_TRUE(Linearizability(threads, initial).Explained())
        << "history " << history << " has no sequential explanation:\n"
        << Describe(threads);
    ASSERT_EQ(ProjectText(ReadFile(path_)), *last.state) << "the file is not the final state";
  }
}

}  // namespace
}  // namespace ovs_test

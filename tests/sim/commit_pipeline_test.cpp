// The pipelined commits: a batch built while the save before it runs stands only on that save
// made, and runs again on what the file holds when the save fails or the file was replaced;
// and the commit cycles the store counts meanwhile.
#include <gmock/gmock.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ovs_test.h"
#include "sim/commit_counts.h"
#include "sim/device.h"
#include "sim/faults.h"

namespace ovs_test {
namespace {

using CommitPipelineTest = StateFileTest;

// Threads that commit, joined with every hold lifted, so that a failed expectation cannot
// leave one waiting at a hold.
class Committers {
 public:
  Committers() = default;
  Committers(const Committers&) = delete;
  Committers& operator=(const Committers&) = delete;
  ~Committers() { Join(); }
  void Start(std::function<void()> body) { threads_.emplace_back(std::move(body)); }
  void Join() {
    sim::HoldFolderSyncs(false);
    sim::HoldSaves(false);
    sim::HoldCommits(false);
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  std::vector<std::thread> threads_;
};

// A device in a new file at path, and a first change whose save waits at the hold, to fail
// once the hold is lifted when fails; failed tells whether its commit failed.
void HoldAFirstSave(Committers& committers, const std::string& path, bool fails,
                    std::atomic<bool>& failed) {
  sim::Reset();
  std::remove(path.c_str());
  sim::UseStateFile(path);
  sim::HoldSaves(true);
  if (fails) sim::FailSave(1);
  committers.Start([&failed] {
    try {
      sim::Modify([](sim::DeviceState& d) { d.registry["first"] = {}; });
    } catch (const sim::StateError&) {
      failed = true;
    }
  });
  while (!sim::SaveHeld()) std::this_thread::yield();
}

// What a change of the next batch saw on each of its runs, and what its commit answered.
struct NextChange {
  std::vector<bool> saw_first;  // whether "first" was registered, on each run
  std::optional<bool> applied;
};

enum class Next {
  kAdd,          // registers "next", whatever it sees
  kAddWithout,   // registers "next" only while "first" is not registered
  kRemoveFirst,  // unregisters "first", refused when it is not registered
};

bool RunNext(Next kind, sim::DeviceState& state, NextChange& seen) {
  const bool first = state.registry.count("first") != 0;
  seen.saw_first.push_back(first);
  switch (kind) {
    case Next::kAdd:
      break;
    case Next::kAddWithout:
      if (first) return false;
      break;
    case Next::kRemoveFirst:
      return state.registry.erase("first") != 0;
  }
  state.registry["next"] = {};
  return true;
}

struct PipelineCase {
  const char* name;
  Next next;
  bool first_save_fails;
  bool hand_edit;  // another writer replaces the file while the first save waits
  bool next_applied;
  std::vector<bool> next_saw_first;  // on each run: once when built ahead and kept
  Json::Value registry;              // the file's once both are done
};

Json::Value Registry(std::initializer_list<const char*> names) {
  Json::Value registry(Json::objectValue);
  for (const char* name : names) registry[name] = Json::Value(Json::objectValue);
  return registry;
}

TEST_F(CommitPipelineTest, ABatchBuiltOnTheSaveInFlightStandsOnlyOnTheSaveMade) {
  const std::vector<PipelineCase> cases = {
      {"the save made: the batch built ahead is written as built",
       Next::kAdd,
       false,
       false,
       true,
       {true},
       Registry({"first", "next"})},
      {"the save made: a removal built ahead on it",
       Next::kRemoveFirst,
       false,
       false,
       true,
       {true},
       Registry({})},
      {"the save failed: a change runs again on the durable state",
       Next::kAdd,
       true,
       false,
       true,
       {true, false},
       Registry({"next"})},
      {"the save failed: refused ahead, made on the durable state",
       Next::kAddWithout,
       true,
       false,
       true,
       {true, false},
       Registry({"next"})},
      {"the save failed: made ahead, refused on the durable state",
       Next::kRemoveFirst,
       true,
       false,
       false,
       {true, false},
       Registry({})},
      {"the save failed and the file replaced: built on what it holds",
       Next::kAdd,
       true,
       true,
       true,
       {true, false},
       Registry({"edited", "next"})},
  };
  for (const PipelineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> first_failed{false};
    NextChange seen;
    Committers committers;  // joined before what its threads write to goes
    HoldAFirstSave(committers, path_, c.first_save_fails, first_failed);
    committers.Start([&] {
      seen.applied = sim::Commit([&](sim::DeviceState& d) { return RunNext(c.next, d, seen); });
    });
    while (sim::ChangesBuiltAhead() == 0) std::this_thread::yield();
    EXPECT_EQ(seen.saw_first, std::vector<bool>{true}) << "built ahead on the unsaved state";
    if (c.hand_edit) {
      std::string text = ReadFile(path_);
      const std::string empty = R"("registry": {})";
      ASSERT_NE(text.find(empty), std::string::npos) << text;
      text.replace(text.find(empty), empty.size(), R"("registry": {"edited": {}})");
      WriteFile(path_ + ".edit", text);
      ASSERT_EQ(rename((path_ + ".edit").c_str(), path_.c_str()), 0);
    }
    committers.Join();
    EXPECT_EQ(first_failed.load(), c.first_save_fails);
    EXPECT_EQ(seen.applied, c.next_applied);
    EXPECT_EQ(seen.saw_first, c.next_saw_first);
    EXPECT_EQ(ParseJson(ReadFile(path_))["registry"], c.registry);
    EXPECT_EQ(ParseJson(sim::CommittedStateText())["registry"], c.registry);
  }
}

// Changes that queue while the save in flight runs join the batch built ahead on it: one save
// for them all when that save is made, and all of them run again when it fails.
TEST_F(CommitPipelineTest, ChangesQueuedWhileTheSaveRunsJoinTheBatchBuiltAhead) {
  struct JoinCase {
    bool first_save_fails;
    int saves;
    Json::Value registry;
  };
  for (const JoinCase& c : {JoinCase{false, 2, Registry({"first", "a", "b", "c"})},
                            JoinCase{true, 1, Registry({"a", "b", "c"})}}) {
    SCOPED_TRACE(c.first_save_fails ? "the save failed" : "the save made");
    std::atomic<bool> first_failed{false};
    std::atomic<int> runs{0};
    Committers committers;
    HoldAFirstSave(committers, path_, c.first_save_fails, first_failed);
    for (const char* name : {"a", "b", "c"}) {
      committers.Start([name, &runs] {
        sim::Modify([&](sim::DeviceState& d) {
          ++runs;
          d.registry[name] = {};
        });
      });
      const int joined = static_cast<int>(name[0] - 'a') + 1;
      while (sim::ChangesBuiltAhead() < joined) std::this_thread::yield();
    }
    committers.Join();
    EXPECT_EQ(first_failed.load(), c.first_save_fails);
    EXPECT_EQ(sim::Saves(), c.saves);
    EXPECT_EQ(runs, c.first_save_fails ? 6 : 3);
    EXPECT_EQ(ParseJson(ReadFile(path_))["registry"], c.registry);
  }
}

// The counts of a save whose change queued while the save before it waited: one cycle, from
// the rename before to its own, made of the gap and the steps of its own save; the first save,
// with no save before it, is no cycle.
TEST_F(CommitPipelineTest, CountsTheCycleOfASaveThatFollowedAnother) {
  std::atomic<bool> first_failed{false};
  Committers committers;
  HoldAFirstSave(committers, path_, false, first_failed);
  committers.Start([] { sim::Modify([](sim::DeviceState& d) { d.registry["next"] = {}; }); });
  while (sim::ChangesBuiltAhead() == 0) std::this_thread::yield();
  committers.Join();
  EXPECT_FALSE(first_failed);
  const sim::CommitCounts counts = sim::CountedCommits();
  EXPECT_EQ(counts.saves, sim::Saves());
  EXPECT_EQ(counts.saves, 2);
  EXPECT_EQ(counts.sets, 2);
  EXPECT_EQ(counts.cycles, 1);
  // The cycle less its gap is the second save's steps, a part of both saves' steps.
  const auto steps = counts.write + counts.file_fsync + counts.rename;
  EXPECT_GT(counts.cycle - counts.gap, steps.zero());
  EXPECT_LE(counts.cycle - counts.gap, steps);
  EXPECT_GT(counts.gap, counts.gap.zero());
  const std::string line = sim::CommitCountsLine(counts);
  EXPECT_THAT(line, ::testing::HasSubstr("saves=2 sets_a_save=1.0 cycles=1 "));
  EXPECT_THAT(line, ::testing::MatchesRegex(
                        "commit cycles: saves=[0-9]+ sets_a_save=[0-9.]+ cycles=[1-9][0-9]* "
                        "cycle_us=[0-9.]+ gap_us=[0-9.]+ write_us=[0-9.]+ file_fsync_us=[0-9.]+ "
                        "rename_us=[0-9.]+ folder_fsync_us=[0-9.]+ cycle_over_steps=[0-9.]+"));
}

// A set that finds its state already made, by a save whose rename is done but not yet durable,
// is answered only once that save is: a crash before the folder's sync could lose the rename.
TEST_F(CommitPipelineTest, ABatchThatChangesNothingIsAnsweredOnceTheStateItReadIsDurable) {
  sim::Reset();
  std::remove(path_.c_str());
  sim::UseStateFile(path_);
  const auto register_first = [](sim::DeviceState& d) { d.registry["first"] = {}; };
  std::atomic<bool> repeat_answered{false};
  Committers committers;
  sim::HoldFolderSyncs(true);
  committers.Start([&] { sim::Modify(register_first); });
  while (!sim::FolderSyncHeld()) std::this_thread::yield();
  committers.Start([&] {
    sim::Modify(register_first);
    repeat_answered = true;
  });
  while (!repeat_answered && sim::ChangesAwaitingDurability() == 0) std::this_thread::yield();
  EXPECT_FALSE(repeat_answered) << "answered while the save it read waits for its folder sync";
  committers.Join();
  EXPECT_TRUE(repeat_answered);
  EXPECT_EQ(sim::Saves(), 1);
  EXPECT_EQ(ParseJson(ReadFile(path_))["registry"], Registry({"first"}));
}

}  // namespace
}  // namespace ovs_test

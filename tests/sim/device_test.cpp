// The simulated device's cache, its grouped commits, its call scopes and the safety of the
// state file against links, FIFOs, modes and sizes.
#include "sim/device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "ovs_test.h"
#include "platform/kivoovs.h"
#include "sim/faults.h"

namespace ovs_test {
namespace {

namespace fs = std::filesystem;

using DeviceFileTest = StateFileTest;

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

void AddName(const std::string& name) {
  sim::Modify([&](sim::DeviceState& d) { d.registry[name] = {}; });
}

// The edit keeps the file's size and its modification time, as an edit within the file
// system's timestamp granularity would; only the bytes tell.
TEST_F(DeviceFileTest, AnEditInPlaceOfTheSameSizeWithinTheSameSecondIsSeen) {
  sim::UseStateFile(path_);
  AddName("AAA");
  EXPECT_EQ(sim::CommittedState().registry.count("AAA"), 1u);
  struct stat before {};
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  std::string text = ReadFile(path_);
  text.replace(text.find("AAA"), 3, "BBB");
  {
    const int fd = open(path_.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
  }
  EXPECT_EQ(sim::CommittedState().registry, (sim::Registry{{"BBB", {}}}));
}

TEST_F(DeviceFileTest, ACallSeesOneStateFromItsFirstPlatformCallToItsLast) {
  sim::UseStateFile(path_);
  {
    const sim::CallScope scope;
    EXPECT_EQ(KIVO::OVS::IsOVSRunning(), 0);
    WriteFile(path_, R"({"ovs_running": true})");
    EXPECT_EQ(KIVO::OVS::IsOVSRunning(), 0);
  }
  const sim::CallScope next;
  EXPECT_EQ(KIVO::OVS::IsOVSRunning(), 1);
}

TEST_F(DeviceFileTest, ACallSeesItsOwnChange) {
  sim::UseStateFile(path_);
  const sim::CallScope scope;
  EXPECT_EQ(KIVO::OVS::IsOVSRunning(), 0);
  EXPECT_EQ(KIVO::OVS::Register("HXM", {}), 0);
  EXPECT_EQ(KIVO::OVS::IsOVSRunning(), 1);
}

// A change in a scope that refuses changes throws and leaves the state as it was; a scope that
// joins an outer one refuses only while it lives.
TEST_F(DeviceFileTest, AScopeRefusesChangesOnlyWhileItLives) {
  sim::UseStateFile(path_);
  const sim::CallScope outer;
  {
    sim::CallScope reading;
    reading.RefuseChanges();
    EXPECT_THROW(KIVO::OVS::Register("HXM", {}), sim::ChangeRefused);
    EXPECT_EQ(KIVO::OVS::IsOVSRunning(), 0);
  }
  EXPECT_EQ(sim::CommittedState().registry, sim::Registry{});
  EXPECT_EQ(KIVO::OVS::Register("HXM", {}), 0);
  EXPECT_EQ(sim::CommittedState().registry, (sim::Registry{{"HXM", {}}}));
}

// Each thread's journal holds its own calls alone, while the others commit theirs.
TEST_F(DeviceFileTest, EachCallScopeJournalsItsOwnCallsAlone) {
  sim::UseStateFile(path_);
  constexpr int kThreads = 4;
  constexpr int kCalls = 20;
  std::atomic<int> wrong{0};
  InThreads(kThreads, [&](int t) {
    for (int n = 0; n < kCalls; ++n) {
      const std::string name = "t" + std::to_string(t) + "n" + std::to_string(n);
      const sim::CallScope scope(sim::CallScope::kRecorded);
      KIVO::OVS::Register(name, {{"eth0", "access"}});
      const std::vector<std::string> expected = {"Register(\"" + name +
                                                 "\", {\"eth0\": \"access\"}) = 0"};
      if (sim::Encode(scope.Journal()) != expected) ++wrong;
    }
  });
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(sim::CommittedState().registry.size(), static_cast<std::size_t>(kThreads * kCalls));
}

// Commits held, and a thread whose change "first" waits at the hold, so that the changes that
// queue next form one batch once the hold is lifted.
std::vector<std::thread> HoldACommit() {
  sim::HoldCommits(true);
  std::vector<std::thread> threads;
  threads.emplace_back([] { AddName("first"); });
  while (!sim::CommitHeld()) std::this_thread::yield();
  return threads;
}

// A commit is held while seven more changes queue behind it; they then share one save.
TEST_F(DeviceFileTest, ChangesThatArriveTogetherShareOneSave) {
  sim::UseStateFile(path_);
  const int saves_before = sim::Saves();
  std::vector<std::thread> threads = HoldACommit();
  for (int n = 0; n < 7; ++n) threads.emplace_back([n] { AddName("queued" + std::to_string(n)); });
  while (sim::WaitingChanges() < 7) std::this_thread::yield();
  sim::HoldCommits(false);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(sim::CommittedState().registry.size(), 8u);
  EXPECT_EQ(sim::Saves() - saves_before, 2);
  EXPECT_EQ(ParseJson(ReadFile(path_))["registry"].size(), 8u);
}

// A batch whose state could not be written refuses only the change at fault: the others are
// still saved together.
TEST_F(DeviceFileTest, AChangeTheFileWouldRefuseIsRefusedAloneInItsBatch) {
  sim::UseStateFile(path_);
  std::vector<std::thread> threads = HoldACommit();
  std::atomic<int> refused{0};
  for (const std::string name : {"a", "not UTF-8 \xff", "b"}) {
    threads.emplace_back([name, &refused] {
      if (!sim::Commit([&](sim::DeviceState& d) {
            return d.registry.emplace(name, sim::Interfaces{}).second;
          }))
        ++refused;
    });
  }
  while (sim::WaitingChanges() < 3) std::this_thread::yield();
  const int saves_before = sim::Saves();
  sim::HoldCommits(false);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(sim::Saves() - saves_before, 2);
  EXPECT_EQ(ParseJson(ReadFile(path_))["registry"],
            ParseJson(R"({"first": {}, "a": {}, "b": {}})"));
}

// The changes of a batch the file refuses run again one at a time: a replacement of the whole
// state, queued before the change at fault, stands all the same.
TEST_F(DeviceFileTest, AReplacementStandsInABatchThatRunsAgain) {
  sim::UseStateFile(path_);
  std::vector<std::thread> threads = HoldACommit();
  threads.emplace_back([] { sim::ReplaceState(R"({"registry": {"put": {}}})"); });
  while (sim::WaitingChanges() < 1) std::this_thread::yield();
  bool refused = false;
  threads.emplace_back([&] {
    refused = !sim::Commit(
        [](sim::DeviceState& d) { return d.registry.emplace("\xff", sim::Interfaces{}).second; });
  });
  while (sim::WaitingChanges() < 2) std::this_thread::yield();
  sim::HoldCommits(false);
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(ParseJson(ReadFile(path_))["registry"], ParseJson(R"({"put": {}})"));
  EXPECT_EQ(ParseJson(sim::CommittedStateText()), ParseJson(ReadFile(path_)));
}

TEST_F(DeviceFileTest, AChangeThatFailsLeavesNoTraceAndTheOthersStand) {
  sim::UseStateFile(path_);
  AddName("kept");
  EXPECT_THROW(sim::Modify([](sim::DeviceState& d) {
                 d.registry["half"] = {};
                 throw std::runtime_error("no");
               }),
               std::runtime_error);
  EXPECT_FALSE(sim::Commit([](sim::DeviceState& d) {
    d.registry["refused"] = {};
    return false;
  }));
  const auto registry = sim::CommittedState().registry;
  EXPECT_EQ(registry, (sim::Registry{{"kept", {}}}));
  EXPECT_EQ(ParseJson(ReadFile(path_))["registry"], ParseJson(R"({"kept": {}})"));
}

// Eight threads in each of three processes register names of their own at once.
TEST_F(DeviceFileTest, ThreadsInSeveralProcessesLoseNoChange) {
  constexpr int kProcesses = 3;
  constexpr int kThreads = 8;
  constexpr int kNamesEach = 5;
  sim::UseStateFile(path_);
  EXPECT_TRUE(InProcesses(kProcesses, [&](int p) {
    std::atomic<int> failures{0};
    InThreads(kThreads, [&](int t) {
      for (int n = 0; n < kNamesEach; ++n) {
        const std::string name =
            "p" + std::to_string(p) + "t" + std::to_string(t) + "n" + std::to_string(n);
        if (KIVO::OVS::Register(name, {}) != 0) ++failures;
      }
    });
    return failures == 0;
  }));
  EXPECT_EQ(sim::CommittedState().registry.size(),
            static_cast<std::size_t>(kProcesses * kThreads * kNamesEach));
}

TEST_F(DeviceFileTest, ALinkOrFifoAtTheTemporaryNameIsNeverWrittenThrough) {
  sim::UseStateFile(path_);
  const std::string victim = folder_ + "/victim";
  WriteFile(victim, "untouched");
  fs::create_symlink(victim, path_ + ".tmp");
  AddName("one");
  EXPECT_EQ(ReadFile(victim), "untouched");
  ASSERT_EQ(mkfifo((path_ + ".tmp").c_str(), 0600), 0);
  AddName("two");  // would hang forever on opening the FIFO
  EXPECT_EQ(ParseJson(ReadFile(path_))["registry"], ParseJson(R"({"one": {}, "two": {}})"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_ + ".tmp")));
}

struct PlantedLock {
  const char* name;
  void (*plant)(const std::string& lock, const std::string& victim);
  const char* problem;
  friend void PrintTo(const PlantedLock& c, std::ostream* out) { *out << c.name; }
};

class PlantedLockTest : public DeviceFileTest, public ::testing::WithParamInterface<PlantedLock> {};

TEST_P(PlantedLockTest, IsRefusedWithoutWaitingOrCreatingAnything) {
  const std::string victim = folder_ + "/victim";
  GetParam().plant(path_ + ".lock", victim);
  try {
    sim::UseStateFile(path_);
    ADD_FAILURE() << "not refused";
  } catch (const sim::StateError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().problem), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_FALSE(fs::exists(path_));
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedLockTest,
    ::testing::Values(PlantedLock{"Link",
                                  [](const std::string& lock, const std::string& victim) {
                                    fs::create_symlink(victim, lock);
                                  },
                                  "cannot open the lock file"},
                      PlantedLock{"Fifo",
                                  [](const std::string& lock, const std::string&) {
                                    ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
                                  },
                                  "is a FIFO, not a regular file"}),
    [](const ::testing::TestParamInfo<PlantedLock>& info) { return info.param.name; });

// Refused before a lock file is made beside it.
TEST_F(DeviceFileTest, AStateFileThatIsNotARegularFileIsRefusedNotWaitedOn) {
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  EXPECT_THROW(sim::UseStateFile(path_), sim::StateError);
  EXPECT_FALSE(fs::exists(path_ + ".lock"));
  fs::remove(path_);
  fs::create_directory(path_);
  EXPECT_THROW(sim::UseStateFile(path_), sim::StateError);
  EXPECT_FALSE(fs::exists(path_ + ".lock"));
  const std::string missing = folder_ + "/missing/device.json";
  EXPECT_THROW(sim::UseStateFile(missing), sim::StateError);
  EXPECT_FALSE(fs::exists(folder_ + "/missing"));
}

// As another process would: a lock of its own on the state's lock file.
TEST_F(DeviceFileTest, AWaitForAnotherProcesssLockIsGivenUpAtTheDeadline) {
  sim::UseStateFile(path_);
  const int held = open((path_ + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::atomic<bool> gave_up{false};
  std::thread waiting([&] {
    EXPECT_THROW(AddName("late"), sim::LockWaitAbandoned);
    gave_up = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(gave_up);
  sim::AbandonLockWaitsAt(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  waiting.join();
  sim::AbandonLockWaitsAt(std::chrono::steady_clock::time_point::max());
  close(held);
  EXPECT_EQ(ParseJson(ReadFile(path_))["registry"], ParseJson("{}"));
  AddName("after");
  EXPECT_EQ(ParseJson(ReadFile(path_))["registry"], ParseJson(R"({"after": {}})"));
}

// Another process holds the lock and never lets go (stopped while it holds it): a change, and a
// read of a file edited meanwhile, each give up at the wait's limit and change nothing.
TEST_F(DeviceFileTest, AWaitForALockThatIsNeverLetGoOfEnds) {
  sim::UseStateFile(path_);
  sim::InjectFaults(
      [](sim::Faults& faults) { faults.lock_wait_limit = std::chrono::milliseconds(50); });
  const int held = open((path_ + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const std::pair<const char*, std::function<void()>> waits[] = {
      {"a change", [] { AddName("late"); }},
      {"a read of an edited file",
       [&] {
         WriteFile(path_, R"({"registry": {"edited": {}}})");
         sim::CommittedState();
       }},
  };
  for (const auto& wait : waits) {
    try {
      wait.second();
      ADD_FAILURE() << wait.first << " did not give up";
    } catch (const sim::LockWaitAbandoned& e) {
      EXPECT_NE(std::string(e.what()).find("has held for 50 ms"), std::string::npos) << e.what();
    }
  }
  close(held);
  EXPECT_EQ(ParseJson(ReadFile(path_))["registry"], ParseJson(R"({"edited": {}})"));
  AddName("after");
  EXPECT_EQ(ParseJson(ReadFile(path_))["registry"], ParseJson(R"({"edited": {}, "after": {}})"));
}

TEST_F(DeviceFileTest, AStateFileThatIsALinkIsFollowedAndTheLinkStays) {
  const std::string target = folder_ + "/kept/elsewhere.json";
  fs::create_directory(folder_ + "/kept");
  fs::create_symlink("kept/elsewhere.json", path_);
  sim::UseStateFile(path_);
  AddName("HXM");
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(ParseJson(ReadFile(target))["registry"], ParseJson(R"({"HXM": {}})"));
  EXPECT_TRUE(fs::exists(target + ".lock"));
}

TEST_F(DeviceFileTest, AReplacedFileKeepsItsModeAndANewOneIsPrivateWhateverTheUmask) {
  const mode_t umask_before = umask(0);
  sim::UseStateFile(path_);
  EXPECT_EQ(ModeOf(path_), 0600u);
  EXPECT_EQ(ModeOf(path_ + ".lock"), 0600u);
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  AddName("HXM");
  EXPECT_EQ(ModeOf(path_), 0640u);
  umask(umask_before);
}

TEST_F(DeviceFileTest, AFileOverTheSizeLimitIsRefused) {
  WriteFile(path_, "{}" + std::string(sim::kMaxStateFileBytes, ' '));
  try {
    sim::UseStateFile(path_);
    ADD_FAILURE() << "not refused";
  } catch (const sim::StateError& e) {
    EXPECT_NE(std::string(e.what()).find("is larger than 16777216 bytes"), std::string::npos)
        << e.what();
  }
}

// The registry refuses what the file could not keep, so the next read never finds a file it
// refuses; the module answers such a refusal with 4300.
TEST_F(DeviceFileTest, ARegistrationTheFileCannotKeepIsRefusedAndWritesNothing) {
  sim::UseStateFile(path_);
  sim::Modify([](sim::DeviceState& d) {
    d.feasibility[{9, 1}] = {std::string(sim::kMaxStateFileBytes - 1000, 'x')};
  });
  const std::string before = ReadFile(path_);
  EXPECT_NE(KIVO::OVS::Register("HXM", {{std::string(2000, 'n'), "access"}}), 0);
  EXPECT_NE(KIVO::OVS::Register("bad\xff", {}), 0);
  EXPECT_NE(KIVO::OVS::Register("HXM", {{"eth0", "\xc3"}}), 0);
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_EQ(KIVO::OVS::Register("HXM", {{"eth0", "access"}}), 0);
  sim::Reset();
  EXPECT_NO_THROW(sim::UseStateFile(path_));
}

TEST_F(DeviceFileTest, InvalidUtf8InTheFileIsRefusedWithWhereItIs) {
  WriteFile(path_, "{\"registry\": {\"a\xc0\xaf\": {}}}");
  try {
    sim::UseStateFile(path_);
    ADD_FAILURE() << "not refused";
  } catch (const sim::StateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "state file " + path_ + ": not valid JSON: byte 16 is not UTF-8");
  }
}

TEST_F(DeviceFileTest, AReplacedStateIsCheckedLikeAFileAndChangesNothingWhenRefused) {
  sim::UseStateFile(path_);
  const std::string before = ReadFile(path_);
  try {
    sim::ReplaceState(R"({"registry": {"HXM": {"eth0": 1}}})");
    ADD_FAILURE() << "not refused";
  } catch (const sim::StateError& e) {
    EXPECT_EQ(std::string(e.what()),
              R"(state file device.json: registry["HXM"]["eth0"] must be a string)");
  }
  EXPECT_EQ(ReadFile(path_), before);
  sim::ReplaceState(R"({"ovs_running": true, "registry": {"NMS": {}}})");
  EXPECT_EQ(ParseJson(ReadFile(path_)), ParseJson(sim::CommittedStateText()));
  EXPECT_EQ(ParseJson(sim::CommittedStateText())["registry"], ParseJson(R"({"NMS": {}})"));
}

// Readers of one state share one rendering of it, whose tag is the same for the same text; a
// change by this process or by a hand edit gives another text and another tag.
TEST_F(DeviceFileTest, AStateIsRenderedOnceForAllItsReadersAndTaggedByItsText) {
  sim::UseStateFile(path_);
  const sim::RenderedState first = sim::RenderedCommittedState();
  EXPECT_EQ(*first.text, sim::CommittedStateText());
  EXPECT_EQ(sim::RenderedCommittedState().text.get(), first.text.get());
  EXPECT_EQ(sim::RenderedCommittedState().tag, first.tag);

  AddName("AAA");
  const sim::RenderedState changed = sim::RenderedCommittedState();
  EXPECT_NE(changed.tag, first.tag);
  EXPECT_EQ(*changed.text, ReadFile(path_));
  std::string text = ReadFile(path_);
  text.replace(text.find("AAA"), 3, "BBB");
  WriteFile(path_, text);
  EXPECT_NE(sim::RenderedCommittedState().tag, changed.tag);
  WriteFile(path_, *changed.text);
  EXPECT_EQ(sim::RenderedCommittedState().tag, changed.tag);
}

// A replacement made against a tag is committed only while the state still has it, checked
// with the commit: a change made since refuses it and leaves the file alone.
TEST_F(DeviceFileTest, AReplacementAgainstATagIsRefusedOnceTheStateChanged) {
  sim::UseStateFile(path_);
  const std::string seen = sim::RenderedCommittedState().tag;
  AddName("AAA");
  const std::string before = ReadFile(path_);
  const std::string current = sim::RenderedCommittedState().tag;
  EXPECT_THROW(sim::ReplaceState(R"({"ovs_running": true})", std::vector<std::string>{seen}),
               sim::StateConflict);
  EXPECT_THROW(sim::ReplaceState(R"({"ovs_running": true})", std::vector<std::string>{}),
               sim::StateConflict);
  EXPECT_EQ(ReadFile(path_), before);
  ASSERT_TRUE(sim::RenderedCommittedState().text);
  EXPECT_EQ(*sim::RenderedCommittedState().text, before);
  sim::ReplaceState(R"({"ovs_running": true})", std::vector<std::string>{seen, current});
  EXPECT_TRUE(sim::CommittedState().ovs_running);
  EXPECT_TRUE(sim::CommittedState().registry.empty());
}

// The state once a read has settled every doubt about the file, or null after 3 s.
std::shared_ptr<const sim::DeviceState> SettledState() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    sim::CommittedState();
    if (auto state = sim::CommittedStateIfCurrent()) return state;
  }
  return nullptr;
}

// How the device learns of changes to its file: through its watch of the file, or, where it
// cannot watch it, through the file's stat alone.
enum class Watching { kWatched, kUnwatched };

class WatchedFileTest : public DeviceFileTest {
 protected:
  void Watch(Watching watching) {
    watching_ = watching;
    if (watching == Watching::kWatched) UseWatchedFolder();
    if (watching == Watching::kUnwatched)
      sim::InjectFaults([](sim::Faults& faults) { faults.no_file_watch = true; });
  }
  // Whether a state just read or written by this process is offered without reading the file:
  // the watch vouches for it at once; the stat cannot within the clock's granularity.
  bool CurrentAtOnce() const { return watching_ == Watching::kWatched; }

 private:
  Watching watching_ = Watching::kWatched;
};

std::string NameOf(Watching watching) {
  return watching == Watching::kWatched ? "Watched" : "Unwatched";
}

class WatchingTest : public WatchedFileTest, public ::testing::WithParamInterface<Watching> {
 protected:
  void SetUp() override {
    WatchedFileTest::SetUp();
    Watch(GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(Devices, WatchingTest,
                         ::testing::Values(Watching::kWatched, Watching::kUnwatched),
                         [](const auto& info) { return NameOf(info.param); });

// What a call may take without reading the file: never a state whose file changed, nor,
// without the watch, one written within the clock's granularity of being read; a call pinned
// to it sees it whole.
TEST_P(WatchingTest, TheStateIsOfferedIfCurrentOnlyWhileTheFileCannotHaveChangedUnseen) {
  ASSERT_NE(sim::CommittedStateIfCurrent(), nullptr);  // in memory
  sim::UseStateFile(path_);                            // written just now
  EXPECT_EQ(sim::CommittedStateIfCurrent() != nullptr, CurrentAtOnce());
  const auto before = SettledState();
  ASSERT_NE(before, nullptr);
  EXPECT_FALSE(before->ovs_running);
  WriteFile(path_, R"({"ovs_running": true})");
  EXPECT_EQ(sim::CommittedStateIfCurrent(), nullptr);
  const auto after = SettledState();
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(after->ovs_running);
  AddName("AAA");  // this process's own commit
  EXPECT_EQ(sim::CommittedStateIfCurrent() != nullptr, CurrentAtOnce());
  const auto committed = SettledState();
  ASSERT_NE(committed, nullptr);
  EXPECT_EQ(committed->registry.count("AAA"), 1u);
  const sim::CallScope pinned(before);
  EXPECT_EQ(KIVO::OVS::IsOVSRunning(), 0);
}

std::vector<std::string> Names(const sim::DeviceState& state) {
  std::vector<std::string> names;
  for (const auto& entry : state.registry) names.push_back(entry.first);
  return names;
}

// A link at the state file's path, pointed elsewhere as `ln -sfn` does (a new link renamed over
// it), is followed at the next read or commit, as each run of `call` follows it; the targets in
// the link's folder or in one below it.
TEST_P(WatchingTest, AStateFileLinkPointedElsewhereIsFollowed) {
  fs::create_directory(folder_ + "/kept");
  const auto point = [&](const std::string& target) {
    fs::create_symlink(target, path_ + ".new");
    fs::rename(path_ + ".new", path_);
  };
  for (const std::string below : {"", "kept/"}) {
    SCOPED_TRACE("targets in \"" + below + "\"");
    const std::string a = folder_ + "/" + below + "a.json";
    const std::string b = folder_ + "/" + below + "b.json";
    WriteFile(a, R"({"registry": {"A": {}}})");
    WriteFile(b, R"({"registry": {"B": {}}})");
    point(below + "a.json");
    sim::UseStateFile(path_);
    EXPECT_EQ(Names(sim::CommittedState()), std::vector<std::string>{"A"});
    point(below + "b.json");
    EXPECT_EQ(sim::CommittedStateIfCurrent(), nullptr);
    EXPECT_EQ(Names(sim::CommittedState()), std::vector<std::string>{"B"});
    AddName("C");
    point(below + "a.json");
    AddName("D");
    EXPECT_EQ(ParseJson(ReadFile(b))["registry"], ParseJson(R"({"B": {}, "C": {}})"));
    EXPECT_EQ(ParseJson(ReadFile(a))["registry"], ParseJson(R"({"A": {}, "D": {}})"));
    EXPECT_EQ(Names(sim::CommittedState()), (std::vector<std::string>{"A", "D"}));
    ASSERT_EQ(chmod(folder_.c_str(), 0700), 0);  // the link's folder itself: nothing to the link
    if (CurrentAtOnce()) {
      EXPECT_NE(sim::CommittedStateIfCurrent(), nullptr);
    }
  }
}

// Writes text over the file at path in place, keeping its times, as an edit within the file
// system's timestamp granularity would: only the bytes tell.
void EditInPlace(const std::string& path, const std::string& text) {
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  EXPECT_EQ(futimens(fd, times), 0);
  close(fd);
}

std::string Renamed(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// A change behind the device's back, right after its own commit of "AAA".
struct BackEdit {
  const char* name;
  // Done first, and settled, so that the edit alone is what the device must see.
  std::function<void(const std::string& path, const std::string& folder)> prepare;
  std::function<void(const std::string& path, const std::string& folder)> edit;
  std::vector<std::string> registry;  // afterwards
};

const std::string& LinkElsewhere(const std::string& folder) {
  static std::string link;
  link = folder + "/elsewhere/device.json";
  return link;
}

const BackEdit kBackEdits[] = {
    {"SameSizeInPlace",
     nullptr,
     [](const std::string& path, const std::string&) {
       EditInPlace(path, Renamed(ReadFile(path), "AAA", "BBB"));
     },
     {"BBB"}},
    {"ThroughAHardLinkInAnotherFolder",
     [](const std::string& path, const std::string& folder) {
       fs::create_directory(folder + "/elsewhere");
       fs::create_hard_link(path, LinkElsewhere(folder));
     },
     [](const std::string& path, const std::string& folder) {
       EditInPlace(LinkElsewhere(folder), Renamed(ReadFile(path), "AAA", "BBB"));
     },
     {"BBB"}},
    {"ReplacedByAnotherRename",
     nullptr,
     [](const std::string& path, const std::string& folder) {
       WriteFile(folder + "/other.json", Renamed(ReadFile(path), "AAA", "CCC"));
       fs::rename(folder + "/other.json", path);
     },
     {"CCC"}},
    {"Touched",
     nullptr,
     [](const std::string& path, const std::string&) {
       EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
     },
     {"AAA"}},
    {"ModeChanged",
     nullptr,
     [](const std::string& path, const std::string&) { EXPECT_EQ(chmod(path.c_str(), 0640), 0); },
     {"AAA"}},
    {"Removed", nullptr, [](const std::string& path, const std::string&) { fs::remove(path); }, {}},
};

class BackEditTest : public WatchedFileTest,
                     public ::testing::WithParamInterface<std::tuple<Watching, std::size_t>> {
 protected:
  void SetUp() override {
    WatchedFileTest::SetUp();
    Watch(std::get<0>(GetParam()));
  }
};

INSTANTIATE_TEST_SUITE_P(
    Edits, BackEditTest,
    ::testing::Combine(::testing::Values(Watching::kWatched, Watching::kUnwatched),
                       ::testing::Range<std::size_t>(0, std::size(kBackEdits))),
    [](const auto& info) {
      return kBackEdits[std::get<1>(info.param)].name + NameOf(std::get<0>(info.param));
    });

TEST_P(BackEditTest, IsSeenAtOnceRightAfterACommit) {
  const BackEdit& edit = kBackEdits[std::get<1>(GetParam())];
  sim::UseStateFile(path_);
  AddName("AAA");
  if (edit.prepare) {
    edit.prepare(path_, folder_);
    sim::CommittedState();
  }
  // Without the watch, a file just written is in doubt for two ticks only: a slow machine (an
  // emulated CPU) may be past them here.
  if (CurrentAtOnce()) {
    EXPECT_NE(sim::CommittedStateIfCurrent(), nullptr);
  }
  edit.edit(path_, folder_);
  EXPECT_EQ(sim::CommittedStateIfCurrent(), nullptr);
  std::vector<std::string> registry;
  for (const auto& entry : sim::CommittedState().registry) registry.push_back(entry.first);
  EXPECT_EQ(registry, edit.registry);
  // Read again, the file is watched from that read on.
  if (CurrentAtOnce()) {
    EXPECT_NE(sim::CommittedStateIfCurrent(), nullptr);
  }
}

// Past the queue's room the kernel drops events and says so: the device then goes by the
// file's stat and reads it again, and trusts the watch once more once its folders are found to
// be the ones it watched.
TEST_F(DeviceFileTest, AWatchWhoseEventsWereDroppedIsTrustedAgainOnceTheFileIsRead) {
  UseWatchedFolder();
  if (IsSkipped()) return;
  const int room = std::stoi(ReadFile("/proc/sys/fs/inotify/max_queued_events"));
  if (room > 1 << 16) GTEST_SKIP() << "a queue of " << room << " events takes long to fill";
  sim::UseStateFile(path_);
  AddName("AAA");
  // Two events each, one for the folder, one for the file.
  for (int n = 0; n <= room / 2; ++n) ASSERT_EQ(chmod(path_.c_str(), n % 2 == 0 ? 0640 : 0600), 0);
  EditInPlace(path_, Renamed(ReadFile(path_), "AAA", "BBB"));
  EXPECT_EQ(sim::CommittedStateIfCurrent(), nullptr);
  EXPECT_EQ(sim::CommittedState().registry.count("BBB"), 1u);
  AddName("CCC");
  EXPECT_NE(sim::CommittedStateIfCurrent(), nullptr);
}

// The watches of every inotify instance of this process, and its descriptors.
std::pair<int, int> WatchesAndDescriptors() {
  int watches = 0;
  int descriptors = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    ++descriptors;
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string() != "anon_inode:inotify") continue;
    std::istringstream info(ReadFile("/proc/self/fdinfo/" + entry.path().filename().string()));
    for (std::string line; std::getline(info, line);) watches += line.rfind("inotify wd:", 0) == 0;
  }
  return {watches, descriptors};
}

// Each commit moves the file's watch to the new file, and taking the file again replaces the
// watch: neither leaves a watch or a descriptor behind.
TEST_F(DeviceFileTest, NeitherCommitsNorTakingTheFileAgainLeaveWatchesBehind) {
  UseWatchedFolder();
  if (IsSkipped()) return;
  sim::UseStateFile(path_);
  AddName("first");
  const std::pair<int, int> before = WatchesAndDescriptors();
  EXPECT_GT(before.first, 0);
  for (int n = 0; n < 10; ++n) {
    AddName("n" + std::to_string(n));
    sim::UseStateFile(path_);
    AddName("m" + std::to_string(n));
  }
  EXPECT_EQ(WatchesAndDescriptors(), before);
}
}  // namespace
}  // namespace ovs_test

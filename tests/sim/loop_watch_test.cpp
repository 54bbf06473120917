// The state file's watch read by an event loop: a look on the loop's thread makes no system
// call and trusts the loop to read what is queued; every other thread polls; a watch replaced
// or lost is never trusted through a loop that waits on another.
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ovs_test.h"
#include "sim/device.h"

namespace ovs_test {
namespace {

namespace fs = std::filesystem;

class LoopWatchTest : public StateFileTest {
 protected:
  void SetUp() override {
    StateFileTest::SetUp();
    UseWatchedFolder();
  }

  // Runs body on a thread of its own, as a network thread runs its loop.
  static void OnLoopThread(const std::function<void()>& body) { std::thread(body).join(); }

  // The state once this thread's look needs no read, after one read settled it.
  static std::shared_ptr<const sim::DeviceState> Settled() {
    sim::CommittedState();
    return sim::CommittedStateIfCurrent();
  }

  static bool Readable(int descriptor) {
    pollfd ready{descriptor, POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
  }
};

// The loop's thread trusts the watch until its loop reads the edit's event, which is waiting
// on the loop's descriptor; then it sees the edit, and so does a thread that polls.
TEST_F(LoopWatchTest, AnEditIsSeenOnTheLoopsThreadOnceTheLoopReadsItsEvent) {
  sim::UseStateFile(path_);
  OnLoopThread([&] {
    const sim::LoopWatch watch = sim::WatchForLoop();
    ASSERT_GE(watch.descriptor, 0);
    sim::LoopWaitsOn(watch);
    EXPECT_TRUE(sim::LoopReadsWatch());
    ASSERT_NE(Settled(), nullptr);
    EXPECT_FALSE(Readable(watch.descriptor));
    WriteFile(path_, R"({"ovs_running": true})");
    EXPECT_NE(sim::CommittedStateIfCurrent(), nullptr) << "the queue is the loop's to read";
    EXPECT_TRUE(Readable(watch.descriptor));
    EXPECT_TRUE(sim::DrainLoopWatch(watch));
    EXPECT_FALSE(Readable(watch.descriptor));
    EXPECT_EQ(sim::CommittedStateIfCurrent(), nullptr);
    EXPECT_TRUE(sim::CommittedState().ovs_running);
    EXPECT_FALSE(sim::LoopWatchBehind());
    close(watch.descriptor);
  });
  EXPECT_TRUE(sim::CommittedState().ovs_running);
}

// An event that another thread read first is known on the loop's thread without its loop.
TEST_F(LoopWatchTest, AnEventAnotherThreadReadIsKnownOnTheLoopsThread) {
  sim::UseStateFile(path_);
  ASSERT_NE(Settled(), nullptr);
  const sim::LoopWatch watch = sim::WatchForLoop();
  ASSERT_GE(watch.descriptor, 0);
  std::shared_ptr<const sim::DeviceState> before;
  OnLoopThread([&] {
    sim::LoopWaitsOn(watch);
    before = Settled();
  });
  ASSERT_NE(before, nullptr);
  WriteFile(path_, R"({"ovs_running": true})");
  EXPECT_EQ(sim::CommittedStateIfCurrent(), nullptr);  // this thread polls, and reads the event
  OnLoopThread([&] {
    sim::LoopWaitsOn(watch);
    EXPECT_EQ(sim::CommittedStateIfCurrent(), nullptr);
    EXPECT_TRUE(sim::CommittedState().ovs_running);
  });
  close(watch.descriptor);
}

// Whatever replaces the watch a loop waits on, a look on the loop's thread polls the new one,
// sees what changed, and tells the loop to take the new watch, which it then trusts; the old
// one, let go of, tells its loop to let go of it too.
TEST_F(LoopWatchTest, ALookAtAnotherWatchThanTheLoopsPollsItAndTellsTheLoop) {
  struct Case {
    const char* name;
    // The watch replaced, and the state on the new one.
    std::function<void(const std::string& folder, const std::string& path)> replace;
  };
  const std::vector<Case> cases = {
      {"the file taken into use again",
       [](const std::string&, const std::string& path) {
         sim::UseStateFile(path);
         WriteFile(path, R"({"ovs_running": true})");
       }},
      {"a link pointed elsewhere",
       [](const std::string& folder, const std::string& path) {
         WriteFile(folder + "/b.json", R"({"ovs_running": true})");
         fs::create_symlink("b.json", path + ".new");
         fs::rename(path + ".new", path);
         sim::CommittedState();  // follows the link: a new watch
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Reset();
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    WriteFile(folder_ + "/a.json", "{}");
    fs::create_symlink("a.json", path_);
    sim::UseStateFile(path_);
    const sim::LoopWatch old = sim::WatchForLoop();
    ASSERT_GE(old.descriptor, 0);
    OnLoopThread([&] {
      sim::LoopWaitsOn(old);
      ASSERT_NE(Settled(), nullptr);
      std::thread([&] { c.replace(folder_, path_); }).join();  // a thread of the pool, say
      EXPECT_FALSE(sim::LoopWatchBehind());
      EXPECT_TRUE(sim::CommittedState().ovs_running);
      EXPECT_TRUE(sim::LoopWatchBehind());
      const sim::LoopWatch current = sim::WatchForLoop();
      ASSERT_GE(current.descriptor, 0);
      EXPECT_NE(current.watch, old.watch);
      sim::LoopWaitsOn(current);
      EXPECT_FALSE(sim::LoopWatchBehind());
      EXPECT_NE(Settled(), nullptr);
      EXPECT_FALSE(sim::DrainLoopWatch(old)) << "the old watch is let go of";
      close(current.descriptor);
    });
    close(old.descriptor);
  }
}

// No watch, nothing for a loop to wait on: a device in memory, or a file without its watch.
TEST_F(LoopWatchTest, ALoopHasNothingToWaitOnWithoutAWatch) {
  EXPECT_EQ(sim::WatchForLoop().descriptor, -1);
  EXPECT_EQ(sim::WatchForLoop().watch, nullptr);
  sim::UseStateFile(path_);
  const sim::LoopWatch watch = sim::WatchForLoop();
  ASSERT_GE(watch.descriptor, 0);
  sim::Reset();
  EXPECT_EQ(sim::WatchForLoop().descriptor, -1);
  EXPECT_FALSE(sim::DrainLoopWatch(watch));
  EXPECT_FALSE(sim::DrainLoopWatch({}));
  close(watch.descriptor);
}

}  // namespace
}  // namespace ovs_test

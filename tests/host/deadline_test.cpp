// A connection's deadline: the wait that ends first is the one armed last, whether it is nearer
// or farther than the one the timer is set for, and the connection is held while the timer waits.
#include "deadline.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <vector>

namespace host {
namespace {

using namespace std::chrono_literals;
using Clock = Deadline::Clock;

constexpr Clock::duration kNow = 0s;
constexpr Clock::duration kNever = 24h;

struct Fixture {
  boost::asio::io_context context;
  int dues = 0;
  Deadline deadline{context.get_executor(), [this] { ++dues; }};

  // Runs what is ready, at least one handler: a timer set in the past is due at once.
  void RunReady() {
    while (context.poll() == 0) {
    }
    context.restart();
  }
};

TEST(DeadlineTest, TheWaitArmedLastIsTheOneThatEnds) {
  struct Case {
    const char* name;
    std::vector<Clock::duration> armed;  // in order
    bool due;                            // once what is ready has run
  };
  const std::vector<Case> cases = {
      {"Due", {kNow}, true},
      {"ANearerWaitReplacesAFartherOne", {kNever, kNow}, true},
      {"AFartherWaitOutlastsTheTimerSetNearer", {kNow, kNever}, false},
      {"ArmedAgainAfterAFartherOne", {kNow, kNever, kNow}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const Clock::duration limit : c.armed) f.deadline.Arm(limit);
    f.RunReady();
    EXPECT_EQ(f.dues, c.due ? 1 : 0);
    EXPECT_EQ(f.deadline.TimedOut(), c.due);
    f.deadline.Cancel();
    f.context.run();  // returns: nothing waits once cancelled
    EXPECT_EQ(f.dues, c.due ? 1 : 0);
  }
}

TEST(DeadlineTest, ADisarmedOrCancelledWaitNeverEnds) {
  Fixture disarmed;
  disarmed.deadline.Arm(kNow);
  disarmed.deadline.Disarm();
  disarmed.RunReady();
  EXPECT_EQ(disarmed.dues, 0);
  EXPECT_FALSE(disarmed.deadline.TimedOut());
  disarmed.deadline.Arm(kNow);  // and armed again
  disarmed.RunReady();
  EXPECT_EQ(disarmed.dues, 1);

  Fixture cancelled;
  cancelled.deadline.Arm(kNow);
  cancelled.deadline.Cancel();
  cancelled.context.run();
  EXPECT_EQ(cancelled.dues, 0);
  cancelled.deadline.Arm(kNow);  // for good
  cancelled.context.restart();
  cancelled.context.run();
  EXPECT_EQ(cancelled.dues, 0);
}

TEST(DeadlineTest, ArmingAgainClearsATimeOut) {
  Fixture f;
  f.deadline.Arm(kNow);
  f.RunReady();
  ASSERT_TRUE(f.deadline.TimedOut());
  f.deadline.Arm(kNever);
  EXPECT_FALSE(f.deadline.TimedOut());
  f.deadline.Cancel();
}

TEST(DeadlineTest, ALimitCountsFromTheTimeItIsGiven) {
  Fixture f;
  f.deadline.Arm(1h, Clock::now() - 2h);
  f.RunReady();
  EXPECT_EQ(f.dues, 1);
}

TEST(DeadlineTest, TheOwnerIsHeldWhileTheTimerWaitsAndLetGoOfAfter) {
  Fixture f;
  const auto owner = std::make_shared<int>(0);
  f.deadline.Hold(owner);
  f.deadline.Arm(kNever);
  EXPECT_EQ(owner.use_count(), 2);
  f.deadline.Arm(kNow);
  f.RunReady();
  EXPECT_EQ(f.dues, 1);
  EXPECT_EQ(owner.use_count(), 1);
}

}  // namespace
}  // namespace host

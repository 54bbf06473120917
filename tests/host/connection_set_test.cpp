// The rule that picks the connection to close for a new one at the cap, and the set that
// applies it.
#include "connection_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace host {
namespace {

struct BehindCase {
  const char* name;
  ConnectionFacts facts;
  std::uint32_t now;
  std::optional<std::uint32_t> behind;
  friend void PrintTo(const BehindCase& c, std::ostream* out) { *out << c.name; }
};

class BehindTest : public ::testing::TestWithParam<BehindCase> {};

// The rows fit ten milliseconds of credit per byte and a second of grace: 2 bytes in 4000 ms leave
// 4000 - 20 - 1000 = 2980. Across the clock's wrap, 0xffffff00 is 256 ms before zero, so 2000
// gives 2256 - 1000 = 1256.
TEST_P(BehindTest, SparesIdleClientsUpToASecondAndRequestsAtTheMinimumRate) {
  EXPECT_EQ(Behind(GetParam().facts, GetParam().now), GetParam().behind);
}

INSTANTIATE_TEST_SUITE_P(
    Connections, BehindTest,
    ::testing::Values(
        BehindCase{"IdleForASecond", {Phase::kWaiting, 5000, 0}, 6000, std::nullopt},
        BehindCase{"IdleForLonger", {Phase::kWaiting, 5000, 0}, 6250, 250},
        BehindCase{"OpenedAndSilentForASecond", {Phase::kOpened, 0, 0}, 1000, std::nullopt},
        BehindCase{"OpenedAndSilentForLonger", {Phase::kOpened, 0, 0}, 1500, 500},
        BehindCase{"ReadingAtTheMinimumRate", {Phase::kReading, 1000, 300}, 4000, std::nullopt},
        BehindCase{"ReadingAtTheMinimumRateLateByUnderASecond",
                   {Phase::kReading, 1000, 250},
                   4400,
                   std::nullopt},
        BehindCase{"ReadingAByteEveryTwoSeconds", {Phase::kReading, 0, 2}, 4000, 2980},
        BehindCase{"ReadingAcrossTheClocksWrap", {Phase::kReading, 0xffffff00U, 0}, 2000, 1256},
        BehindCase{"EnteredAfterTheSetLooked", {Phase::kReading, 5000, 0}, 4990, std::nullopt},
        BehindCase{"ClosingAtOnce", {Phase::kClosing, 100, 0}, 100, 0},
        BehindCase{"CallingForLong", {Phase::kCalling, 0, 0}, 100000, std::nullopt},
        BehindCase{"WritingForLong", {Phase::kWriting, 0, 0}, 100000, std::nullopt}),
    [](const ::testing::TestParamInfo<BehindCase>& info) { return info.param.name; });

// A connection whose phase and bytes the test sets, counting what the set asks of it.
class Client : public TrackedConnection {
 public:
  Client(ConnectionSet& set, Phase phase, std::uint32_t age, std::uint32_t received)
      : TrackedConnection(set.Now()), set_(set) {
    // The subtraction is unsigned, so an age greater than the clock's reading wraps, and the
    // elapsed time still comes out right.
    Enter(phase, set.Now() - age, received);
  }
  ~Client() override { set_.Remove(this); }
  void Evict() override { ++evicted; }
  void Stop() override { ++stopped; }
  int evicted = 0;
  int stopped = 0;

 private:
  ConnectionSet& set_;
};

TEST(ConnectionSetTest, GivesTheSlotOfTheConnectionFurthestBehindAndNoneThatIsNot) {
  // Declared before the clients because their destructors call Remove on it.
  ConnectionSet set;
  const auto add = [&](Phase phase, std::uint32_t age, std::uint32_t received) {
    auto client = std::make_shared<Client>(set, phase, age, received);
    set.Add(client);
    return client;
  };
  const auto idle_just_now = add(Phase::kWaiting, 0, 0);
  const auto trickling = add(Phase::kReading, 60000, 30);
  const auto idle_long = add(Phase::kWaiting, 30000, 0);
  const auto fast = add(Phase::kReading, 5000, 100000);
  const auto calling = add(Phase::kCalling, 90000, 0);
  ASSERT_EQ(set.Live(), 5U);
  EXPECT_TRUE(set.Evict());
  // Trickling is 60000 - 300 - 1000 = 58700 ms behind and idle_long 29000, which fixes the order
  // of the two evictions.
  EXPECT_EQ(trickling->evicted, 1);
  EXPECT_TRUE(set.Evict());
  EXPECT_EQ(idle_long->evicted, 1);
  EXPECT_FALSE(set.Evict());
  EXPECT_EQ(set.Live(), 3U);
  for (const auto& spared : {idle_just_now, fast, calling}) EXPECT_EQ(spared->evicted, 0);
  set.StopAll();
  // An evicted client that still exists is no longer counted as live, yet StopAll must reach it
  // too.
  for (const auto& client : {idle_just_now, trickling, idle_long, fast, calling})
    EXPECT_EQ(client->stopped, 1);
}

}  // namespace
}  // namespace host

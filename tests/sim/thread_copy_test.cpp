// Each thread's copy of the committed state: a thread that lets go of it, as serve's idle call
// threads do, keeps no state the store has replaced since.
#include <gtest/gtest.h>

#include <memory>

#include "ovs_test.h"
#include "sim/device.h"

namespace ovs_test {
namespace {

class ThreadCopyTest : public StateFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ThreadCopyTest, AThreadThatLetsGoOfItsCopyKeepsNoReplacedState) {
  if (GetParam()) {
    UseWatchedFolder();
    if (IsSkipped()) return;
    sim::UseStateFile(path_);
  }
  const std::weak_ptr<const sim::DeviceState> replaced = sim::CommittedStateIfCurrent();
  ASSERT_FALSE(replaced.expired());
  sim::Modify([](sim::DeviceState& d) { d.registry["next"] = {}; });
  EXPECT_FALSE(replaced.expired()) << "the thread's copy, taken before the change, holds it";
  sim::LetGoOfThreadCopy();
  EXPECT_TRUE(replaced.expired());
  ASSERT_NE(sim::CommittedStateIfCurrent(), nullptr);
  EXPECT_EQ(sim::CommittedStateIfCurrent()->registry.count("next"),
            1U);  // the next look takes the store's
}

INSTANTIATE_TEST_SUITE_P(InMemoryAndInAFile, ThreadCopyTest, ::testing::Bool());

}  // namespace
}  // namespace ovs_test

#include <string>
#include <vector>

#include "module.h"
#include "sim/device.h"

namespace ovs_test {
namespace {

using Entries = std::vector<sim::Entry>;

constexpr int kCreate = 9;
constexpr int kDelete = 10;
constexpr int kHard = 1;
constexpr int kSoft = 2;

struct CheckCase {
  const char* name;
  bool running;
  std::map<std::pair<int, int>, Entries> entries;
  const char* reply;
  std::vector<std::string> calls;
  int feasibility_result = 0;
  sim::ListAction action = sim::ListAction::kFill;
  friend void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }
};

const std::vector<std::string> kAskHard9 = {"VANTCSzListAlloc(512)", "KIVOFeasibilityCheck(9,1)"};

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class CheckTest : public DeviceTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTest, QueriesHardThenSoftAndAnswers) {
  const CheckCase& c = GetParam();
  sim::Modify([&](sim::Device& d) {
    d.ovs_running = c.running;
    d.feasibility.entries = c.entries;
    d.feasibility.result = c.feasibility_result;
    d.feasibility.action = c.action;
  });
  const auto response = Call("check");
  EXPECT_EQ(response.Reply(), ParseJson(c.reply));
  EXPECT_EQ(response.Answers(), 1);
  EXPECT_EQ(sim::Calls(), c.calls);
  EXPECT_EQ(sim::LiveLists(), 0);
  EXPECT_TRUE(Logs().empty());
}

const std::vector<std::string> kNothingFor9 = {
    "IsOVSRunning()",    "VANTCSzListAlloc(512)", "KIVOFeasibilityCheck(9,1)",
    "VANTCSzListFree()", "VANTCSzListAlloc(512)", "KIVOFeasibilityCheck(9,2)",
    "VANTCSzListFree()", "SetSuccess()"};

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckTest,
    ::testing::Values(
        CheckCase{"StoppedAndNothing",
                  false,
                  {},
                  R"({"success":true,"data":{"TYPE":"CREATE"}})",
                  kNothingFor9},
        CheckCase{"RunningAndNothing",
                  true,
                  {{{kCreate, kHard}, {"ignored: not the item in question"}}},
                  R"({"success":true,"data":{"TYPE":"DELETE"}})",
                  {"IsOVSRunning()", "VANTCSzListAlloc(512)", "KIVOFeasibilityCheck(10,1)",
                   "VANTCSzListFree()", "VANTCSzListAlloc(512)", "KIVOFeasibilityCheck(10,2)",
                   "VANTCSzListFree()", "SetSuccess()"}},
        CheckCase{"HardEntriesStopBeforeTheSoftQuery",
                  false,
                  {{{kCreate, kHard}, {"first", "second"}}, {{kCreate, kSoft}, {"soft"}}},
                  R"({"success":false,"error":{"code":4319,
                      "data":{"TYPE":"CREATE","hard":["first","second"]}}})",
                  Join({{"IsOVSRunning()"},
                        kAskHard9,
                        {"VANTCSzListGet(0)", "VANTCSzListGet(1)", "VANTCSzListFree()",
                         "SetError(4319)"}})},
        CheckCase{"SoftEntriesWhenNoHard",
                  true,
                  {{{kDelete, kSoft}, {"soft one"}}},
                  R"({"success":false,"error":{"code":4319,
                      "data":{"TYPE":"DELETE","soft":["soft one"]}}})",
                  {"IsOVSRunning()", "VANTCSzListAlloc(512)", "KIVOFeasibilityCheck(10,1)",
                   "VANTCSzListFree()", "VANTCSzListAlloc(512)", "KIVOFeasibilityCheck(10,2)",
                   "VANTCSzListGet(0)", "VANTCSzListFree()", "SetError(4319)"}},
        CheckCase{"LibraryErrorWithAnEmptyListIsNoEntry",
                  false,
                  {},
                  R"({"success":true,"data":{"TYPE":"CREATE"}})",
                  kNothingFor9,
                  -1},
        CheckCase{"NullEntryIsKeptAsEmptyString",
                  false,
                  {{{kCreate, kHard}, {std::nullopt, "after"}}},
                  R"({"success":false,"error":{"code":4319,
                      "data":{"TYPE":"CREATE","hard":["","after"]}}})",
                  Join({{"IsOVSRunning()"},
                        kAskHard9,
                        {"VANTCSzListGet(0)", "VANTCSzListGet(1)", "VANTCSzListFree()",
                         "SetError(4319)"}})},
        CheckCase{"ReplacedListIsReadAndFreed",
                  false,
                  {{{kCreate, kHard}, {"from the replacement"}}},
                  R"({"success":false,"error":{"code":4319,
                      "data":{"TYPE":"CREATE","hard":["from the replacement"]}}})",
                  Join({{"IsOVSRunning()"},
                        kAskHard9,
                        {"VANTCSzListFree()", "VANTCSzListAlloc(512)", "VANTCSzListGet(0)",
                         "VANTCSzListFree()", "SetError(4319)"}}),
                  0,
                  sim::ListAction::kReplace},
        CheckCase{"NoListBackIsNoEntry",
                  false,
                  {{{kCreate, kHard}, {"lost"}}},
                  R"({"success":true,"data":{"TYPE":"CREATE"}})",
                  {"IsOVSRunning()", "VANTCSzListAlloc(512)", "KIVOFeasibilityCheck(9,1)",
                   "VANTCSzListFree()", "VANTCSzListAlloc(512)", "KIVOFeasibilityCheck(9,2)",
                   "VANTCSzListFree()", "SetSuccess()"},
                  0,
                  sim::ListAction::kNull}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

using CheckCountTest = DeviceTest;

TEST_F(CheckCountTest, ACountOfZeroOrLessMeansNoEntries) {
  for (const std::int32_t count : {0, -1, INT32_MIN}) {
    sim::Modify([&](sim::Device& d) {
      d.feasibility.entries[{kCreate, kHard}] = {"present but not counted"};
      d.feasibility.forced_count = count;
    });
    EXPECT_EQ(Call("check").Reply(), ParseJson(R"({"success":true,"data":{"TYPE":"CREATE"}})"));
    EXPECT_EQ(sim::LiveLists(), 0);
  }
}

// 258 is 0x00000102: a count read with the wrong width or byte order gives another number.
TEST_F(CheckCountTest, EveryCountedEntryIsCopiedInOrder) {
  Entries entries;
  Json::Value expected(Json::arrayValue);
  for (int i = 0; i < 258; ++i) {
    entries.emplace_back("entry " + std::to_string(i));
    expected.append("entry " + std::to_string(i));
  }
  sim::Modify([&](sim::Device& d) { d.feasibility.entries[{kCreate, kSoft}] = entries; });
  const auto reply = Call("check").Reply();
  EXPECT_EQ(reply["error"]["data"]["soft"], expected);
  EXPECT_FALSE(reply["error"]["data"].isMember("hard"));
}

struct AllocationCase {
  const char* name;
  int failing_allocation;
  std::vector<std::string> calls;
  friend void PrintTo(const AllocationCase& c, std::ostream* out) { *out << c.name; }
};

class CheckAllocationTest : public DeviceTest,
                            public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(CheckAllocationTest, FailureAnswers4319WithTheTypeAndLogsOnce) {
  sim::FailAllocation(GetParam().failing_allocation);
  const auto response = Call("check");
  EXPECT_EQ(response.Reply(),
            ParseJson(R"({"success":false,"error":{"code":4319,"data":{"TYPE":"CREATE"}}})"));
  EXPECT_EQ(sim::Calls(), GetParam().calls);
  EXPECT_EQ(sim::LiveLists(), 0);
  const auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].priority, 3);
  EXPECT_TRUE(LoggedAtItsCall(logs[0].message, "Alloc PVANTSZLIST failed"));
}

INSTANTIATE_TEST_SUITE_P(
    Queries, CheckAllocationTest,
    ::testing::Values(
        AllocationCase{"Hard", 1, {"IsOVSRunning()", "VANTCSzListAlloc(512)", "SetError(4319)"}},
        AllocationCase{"Soft",
                       2,
                       {"IsOVSRunning()", "VANTCSzListAlloc(512)", "KIVOFeasibilityCheck(9,1)",
                        "VANTCSzListFree()", "VANTCSzListAlloc(512)", "SetError(4319)"}}),
    [](const ::testing::TestParamInfo<AllocationCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ovs_test

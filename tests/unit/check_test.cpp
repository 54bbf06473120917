/*
 * Tests the "check" method, which asks whether OVS is running, queries feasibility for hard
 * entries, goes on to soft ones only if there were none, and answers with what it found. Each test
 * sets the device state and the faults first, then makes the call and compares the reply. The
 * table-driven tests also compare the complete journal, which pins the order of the platform
 * calls. Live lists are counted after calls to show that lists are given back on success and on
 * failure.
 */
#include <syslog.h>

#include <string>
#include <vector>

#include "journal.h"
#include "module.h"
#include "sim/device.h"
#include "sim/faults.h"

namespace ovs_test {
namespace {

using Entries = std::vector<sim::Entry>;

// The item queried follows the running state: 9 while OVS is stopped, answered as TYPE "CREATE",
// and 10 while it runs, answered as "DELETE".
constexpr int kCreate = 9;
constexpr int kDelete = 10;
// The type is the second key of a query: 1 is asked first, and 2 only when 1 gave no entries.
constexpr int kHard = 1;
constexpr int kSoft = 2;

struct CheckCase {
  const char* name;
  bool running;
  // Keyed by item and type, so a case can also plant entries under a key that the call must not
  // ask for.
  sim::Feasibility entries;
  const char* reply;
  // The complete expected journal, in order, including the final SetSuccess or SetError.
  Lines calls;
  // This and the action below have defaults, so a case without a library fault can end at its
  // calls.
  int feasibility_result = 0;
  sim::ListAction action = sim::ListAction::kFill;
  // Makes gtest print the case's name in messages instead of the bytes of the struct.
  friend void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }
};

// One query that finds nothing: its list allocated, filled with nothing and freed.
Lines NothingFound(int item, int type, int result = 0) {
  // The {{}} is a list that came back empty and is journalled as [], unlike std::nullopt, which
  // stands for no list at all.
  return {ListAlloc(512), FeasibilityQuery(item, type, result, {{}}), ListFree()};
}

class CheckTest : public DeviceTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTest, QueriesHardThenSoftAndAnswers) {
  const CheckCase& c = GetParam();
  sim::Modify([&](sim::DeviceState& d) {
    d.ovs_running = c.running;
    d.feasibility = c.entries;
  });
  // Has to come before the call: the faults shape what the simulated library returns during it.
  sim::InjectFaults([&](sim::Faults& f) {
    f.feasibility_result = c.feasibility_result;
    f.list_action = c.action;
  });
  const auto response = Call("check");
  EXPECT_EQ(response.Reply(), ParseJson(c.reply));
  EXPECT_EQ(response.Answers(), 1);
  // Compares whole vectors, so an extra, missing or reordered platform call fails the case even
  // when the reply is right.
  EXPECT_EQ(Journal(), c.calls);
  // Zero means that each list allocated during the call was freed, including one the library
  // swapped for another.
  EXPECT_EQ(sim::LiveLists(), 0);
  EXPECT_TRUE(Logs().empty());
}

// The entries decide the answer, not the library's result: with -1 and empty lists the reply is
// still a success. For kReplace the journal shows a free and a second allocation between the query
// and the first ListGet, so the module must read and free the list it got back, not the one it
// passed in. For kNull the planted entry "lost" never reaches the reply, and the soft query still
// follows. The lambda at the end turns each name into a test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckTest,
    ::testing::Values(
        CheckCase{"StoppedAndNothing",
                  false,
                  {},
                  R"({"success":true,"data":{"TYPE":"CREATE"}})",
                  Joined({{RunningQuery(0)},
                          NothingFound(kCreate, kHard),
                          NothingFound(kCreate, kSoft),
                          {Success(R"({"TYPE": "CREATE"})")}})},
        CheckCase{"RunningAndNothing",
                  true,
                  {{{kCreate, kHard}, {"ignored: not the item in question"}}},
                  R"({"success":true,"data":{"TYPE":"DELETE"}})",
                  Joined({{RunningQuery(1)},
                          NothingFound(kDelete, kHard),
                          NothingFound(kDelete, kSoft),
                          {Success(R"({"TYPE": "DELETE"})")}})},
        CheckCase{"HardEntriesStopBeforeTheSoftQuery",
                  false,
                  {{{kCreate, kHard}, {"first", "second"}}, {{kCreate, kSoft}, {"soft"}}},
                  R"({"success":false,"error":{"code":4319,
                      "data":{"TYPE":"CREATE","hard":["first","second"]}}})",
                  {RunningQuery(0), ListAlloc(512),
                   FeasibilityQuery(kCreate, kHard, 0, {{"first", "second"}}), ListGet(0, "first"),
                   ListGet(1, "second"), ListFree(),
                   Error(4319, R"({"TYPE": "CREATE", "hard": ["first", "second"]})")}},
        CheckCase{"SoftEntriesWhenNoHard",
                  true,
                  {{{kDelete, kSoft}, {"soft one"}}},
                  R"({"success":false,"error":{"code":4319,
                      "data":{"TYPE":"DELETE","soft":["soft one"]}}})",
                  Joined({{RunningQuery(1)},
                          NothingFound(kDelete, kHard),
                          {ListAlloc(512), FeasibilityQuery(kDelete, kSoft, 0, {{"soft one"}}),
                           ListGet(0, "soft one"), ListFree(),
                           Error(4319, R"({"TYPE": "DELETE", "soft": ["soft one"]})")}})},
        CheckCase{"LibraryErrorWithAnEmptyListIsNoEntry",
                  false,
                  {},
                  R"({"success":true,"data":{"TYPE":"CREATE"}})",
                  Joined({{RunningQuery(0)},
                          NothingFound(kCreate, kHard, -1),
                          NothingFound(kCreate, kSoft, -1),
                          {Success(R"({"TYPE": "CREATE"})")}}),
                  -1},
        CheckCase{"NullEntryIsKeptAsEmptyString",
                  false,
                  {{{kCreate, kHard}, {std::nullopt, "after"}}},
                  R"({"success":false,"error":{"code":4319,
                      "data":{"TYPE":"CREATE","hard":["","after"]}}})",
                  {RunningQuery(0), ListAlloc(512),
                   FeasibilityQuery(kCreate, kHard, 0, {{"null", "after"}}), ListGet(0, "null"),
                   ListGet(1, "after"), ListFree(),
                   Error(4319, R"({"TYPE": "CREATE", "hard": ["", "after"]})")}},
        CheckCase{"ReplacedListIsReadAndFreed",
                  false,
                  {{{kCreate, kHard}, {"from the replacement"}}},
                  R"({"success":false,"error":{"code":4319,
                      "data":{"TYPE":"CREATE","hard":["from the replacement"]}}})",
                  {RunningQuery(0), ListAlloc(512),
                   FeasibilityQuery(kCreate, kHard, 0, {{"from the replacement"}}), ListFree(),
                   ListAlloc(512), ListGet(0, "from the replacement"), ListFree(),
                   Error(4319, R"({"TYPE": "CREATE", "hard": ["from the replacement"]})")},
                  0,
                  sim::ListAction::kReplace},
        CheckCase{
            "NoListBackIsNoEntry",
            false,
            {{{kCreate, kHard}, {"lost"}}},
            R"({"success":true,"data":{"TYPE":"CREATE"}})",
            {RunningQuery(0), ListAlloc(512), FeasibilityQuery(kCreate, kHard, 0, std::nullopt),
             ListFree(), ListAlloc(512), FeasibilityQuery(kCreate, kSoft, 0, std::nullopt),
             ListFree(), Success(R"({"TYPE": "CREATE"})")},
            0,
            sim::ListAction::kNull}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

using CheckCountTest = DeviceTest;

// An entry is planted, so only the forced count can lead to the success reply. INT32_MIN covers
// the lowest value, which would be a huge count if read as unsigned.
TEST_F(CheckCountTest, ACountOfZeroOrLessMeansNoEntries) {
  for (const std::int32_t count : {0, -1, INT32_MIN}) {
    sim::Modify([&](sim::DeviceState& d) {
      d.feasibility[{kCreate, kHard}] = {"present but not counted"};
    });
    sim::InjectFaults([&](sim::Faults& f) { f.forced_count = count; });
    EXPECT_EQ(Call("check").Reply(), ParseJson(R"({"success":true,"data":{"TYPE":"CREATE"}})"));
    EXPECT_EQ(sim::LiveLists(), 0);
  }
}

// 258 is 0x00000102: a count read with the wrong width or byte order gives another number.
TEST_F(CheckCountTest, EveryCountedEntryIsCopiedInOrder) {
  Entries entries;
  Json::Value expected(Json::arrayValue);
  // Stays below the 512 that the module passes when it allocates the list, while needing more than
  // one byte for the count.
  for (int i = 0; i < 258; ++i) {
    entries.emplace_back("entry " + std::to_string(i));
    expected.append("entry " + std::to_string(i));
  }
  // Planted as soft with no hard entries, so the call has to pass the empty hard query before it
  // reaches these.
  sim::Modify([&](sim::DeviceState& d) { d.feasibility[{kCreate, kSoft}] = entries; });
  // reply is const, so looking up members below cannot add them, and the isMember check sees only
  // what the module sent.
  const auto reply = Call("check").Reply();
  EXPECT_EQ(reply["error"]["data"]["soft"], expected);
  EXPECT_FALSE(reply["error"]["data"].isMember("hard"));
}

struct AllocationCase {
  const char* name;
  // Counts the call's allocations from 1: the first is the list for the hard query, the second the
  // one for the soft query.
  int failing_allocation;
  Lines calls;
  friend void PrintTo(const AllocationCase& c, std::ostream* out) { *out << c.name; }
};

class CheckAllocationTest : public DeviceTest,
                            public ::testing::WithParamInterface<AllocationCase> {};

// The code is the same 4319 as for entries found; what tells the two apart is that data holds TYPE
// alone, with neither "hard" nor "soft".
TEST_P(CheckAllocationTest, FailureAnswers4319WithTheTypeAndLogsOnce) {
  sim::FailAllocation(GetParam().failing_allocation);
  const auto response = Call("check");
  EXPECT_EQ(response.Reply(),
            ParseJson(R"({"success":false,"error":{"code":4319,"data":{"TYPE":"CREATE"}}})"));
  // After the failed allocation the journal goes straight to SetError, with no query and no
  // ListFree for a list that never existed.
  EXPECT_EQ(Journal(), GetParam().calls);
  EXPECT_EQ(sim::LiveLists(), 0);
  const auto logs = Logs();
  // ASSERT rather than EXPECT, because the lines below index logs[0].
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].priority, LOG_ERR);
  EXPECT_TRUE(LoggedAtItsCall(logs[0].message, "Alloc PVANTSZLIST failed"));
}

// The second case lets the hard query run and free its list first, so it also shows that a later
// failure does not undo or repeat the earlier steps.
INSTANTIATE_TEST_SUITE_P(
    Queries, CheckAllocationTest,
    ::testing::Values(AllocationCase{"Hard",
                                     1,
                                     {RunningQuery(0), ListAlloc(512, false),
                                      Error(4319, R"({"TYPE": "CREATE"})")}},
                      AllocationCase{
                          "Soft", 2,
                          Joined({{RunningQuery(0)},
                                  NothingFound(kCreate, kHard),
                                  {ListAlloc(512, false), Error(4319, R"({"TYPE": "CREATE"})")}})}),
    [](const ::testing::TestParamInfo<AllocationCase>& info) { return info.param.name; });

// The fault that fails every allocation lasts until it is cleared, unlike FailAllocation's one.
TEST_F(DeviceTest, EveryCheckAnswers4319WithTheTypeWhileNoAllocationSucceeds) {
  sim::InjectFaults([](sim::Faults& faults) { faults.fail_allocations = true; });
  // The second round shows that the fault is still in force after it has failed one call.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(Call("check").Reply(),
              ParseJson(R"({"success":false,"error":{"code":4319,"data":{"TYPE":"CREATE"}}})"));
  }
  EXPECT_EQ(sim::LiveLists(), 0);
  sim::ClearFaults();
  // The same device now answers with success, so the failed calls left nothing behind that changes
  // a later one.
  EXPECT_EQ(Call("check").Reply(), ParseJson(R"({"success":true,"data":{"TYPE":"CREATE"}})"));
}

}  // namespace
}  // namespace ovs_test

/*
 * Checks what holds for the table as a whole: its rows and its end, that each row runs the method
 * it names, and that an exception from the platform passes out with nothing answered. The methods
 * run on a simulated device, and the journal of platform calls shows what they did. The throw test
 * depends on that journal: a clean run first records which functions a method calls, then each of
 * them is made to fail in a run of its own on a reset device.
 */
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "journal.h"
#include "module.h"
#include "sim/device.h"
#include "sim/faults.h"
#include "sim/table.h"

namespace ovs_test {
namespace {

TEST(TableTest, HoldsFourRowsInOrderThenAnAllZeroRow) {
  const KIVO::APITableEntry* row = GetAPITable();
  for (const char* method : {"list", "set", "get", "check"}) {
    EXPECT_STREQ(row->api, "KIVO.Core.Network.OVS");
    EXPECT_EQ(row->flags, 1);
    EXPECT_STREQ(row->method, method);
    EXPECT_NE(row->handler, nullptr);
    ++row;
  }
  // The table comes as a bare pointer without a count, so a walk over it can tell its end only by
  // this fifth row.
  EXPECT_EQ(row->api, nullptr);
  EXPECT_EQ(row->flags, 0);
  EXPECT_EQ(row->method, nullptr);
  EXPECT_EQ(row->handler, nullptr);
}

// On a fresh device each method gives a reply of its own, and its first call to the platform
// is its own too, but for get and check, which both start by asking whether OVS runs.
struct RowCase {
  const char* method;
  std::string first_call;
  const char* reply;
  friend void PrintTo(const RowCase& c, std::ostream* out) { *out << c.method; }
};

class RowTest : public DeviceTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RowTest, RunsTheMethodItNamesAndAnswersOnce) {
  const auto response = Call(GetParam().method);
  EXPECT_EQ(response.Answers(), 1);
  EXPECT_EQ(response.Reply(), ParseJson(GetParam().reply));
  // Stops the test here when nothing was journalled, since front() on an empty container is
  // undefined.
  ASSERT_FALSE(Journal().empty());
  EXPECT_EQ(Journal().front(), GetParam().first_call);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RowTest,
    ::testing::Values(
        RowCase{"list", RegistryQuery(0, {}), R"({"success":true,"data":{"services":[]}})"},
        RowCase{"set", FetchEnable("invalid"),
                R"({"success":false,"error":{"code":4302,"data":null}})"},
        RowCase{"get", RunningQuery(0), R"({"success":true,"data":{"enable_ovs":false}})"},
        RowCase{"check", RunningQuery(0), R"({"success":true,"data":{"TYPE":"CREATE"}})"}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.method); });

// A call that reaches every platform function its method uses.
struct ThrowCase {
  const char* name;
  const char* method;
  const char* params;
  bool running;
  friend void PrintTo(const ThrowCase& c, std::ostream* out) { *out << c.name; }
};

// Runs again after each sim::Reset, so that the failing run meets the same state as the run that
// recorded the functions. On a different state the method could take another path and never reach
// the function that is to throw.
void SetUpBusyDevice(bool running) {
  sim::Modify([&](sim::DeviceState& d) {
    d.ovs_running = running;
    d.vlans["eth0.10"] = sim::MakeVlanRecord(10, "eth0");
    d.feasibility[{9, 2}] = {"soft"};
    d.feasibility[{10, 1}] = {"hard"};
  });
}

std::set<std::string> FunctionsCalled() {
  std::set<std::string> functions;
  // A function's name is what stands before the first parenthesis of its line. Repeated calls fall
  // together in the set, so each function gets one failing run.
  for (const auto& call : Journal()) functions.insert(call.substr(0, call.find('(')));
  return functions;
}

class ThrowTest : public DeviceTest, public ::testing::WithParamInterface<ThrowCase> {};

// Every platform function the method calls is made to throw in turn: the exception leaves the
// entry function unchanged, no answer is half-given, and no string list is left allocated.
TEST_P(ThrowTest, AnExceptionFromAnyPlatformCallPassesOutUnchanged) {
  const ThrowCase& c = GetParam();
  const Json::Value params = ParseJson(c.params);
  SetUpBusyDevice(c.running);
  // This run serves only to fill the journal; its reply is not looked at.
  Call(c.method, params);
  const std::set<std::string> functions = FunctionsCalled();
  // Guards the loop below, which would pass without testing anything if the set were empty. Even
  // get makes two calls, the running query and the answer.
  ASSERT_GE(functions.size(), 2u);
  for (const std::string& function : functions) {
    sim::Reset();
    SetUpBusyDevice(c.running);
    sim::InjectFaults([&](sim::Faults& f) { f.throw_in = function; });
    // Declared outside the try block, so that the answers given before the throw can still be
    // counted after it.
    KIVO::APIResponse response;
    const KIVO::APITableEntry* row = sim::FindRow(GetAPITable(), "KIVO.Core.Network.OVS", c.method);
    ASSERT_NE(row, nullptr);
    try {
      sim::CallEntry(row->handler, params, &response);
      // Reached when the handler swallowed the exception or did not call the function this time.
      ADD_FAILURE() << function << " did not throw";
    } catch (const std::runtime_error& error) {
      // The text names the function, so a runtime_error from another source fails here.
      EXPECT_EQ(error.what(), "simulated failure in " + function);
    }
    EXPECT_EQ(response.Answers(), 0) << function;
    EXPECT_EQ(sim::LiveLists(), 0) << function;
  }
}

// One call to set takes one path, so it has three rows: {} ends at the invalid enable, true
// reaches Register and false reaches UnRegister. The two check rows differ only in whether OVS
// runs.
INSTANTIATE_TEST_SUITE_P(
    Methods, ThrowTest,
    ::testing::Values(ThrowCase{"Get", "get", "{}", false}, ThrowCase{"List", "list", "{}", false},
                      ThrowCase{"Register", "set",
                                R"({"enable":true,"if_list":[{"ifname":"eth0.10","mode":"a"}]})",
                                false},
                      ThrowCase{"UnRegister", "set",
                                R"({"enable":false,"if_list":[{"ifname":"x","mode":"a"}]})", true},
                      ThrowCase{"InvalidEnable", "set", "{}", false},
                      ThrowCase{"CheckSoft", "check", "{}", false},
                      ThrowCase{"CheckHard", "check", "{}", true}),
    [](const ::testing::TestParamInfo<ThrowCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ovs_test

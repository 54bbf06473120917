/*
 * Checks the two methods that only report, get and list: each test prepares the device, makes the
 * call and compares the reply or the journal. get turns the running query into enable_ovs. list
 * turns the registry's entries into an array of names and answers success even when the query
 * fails.
 */
#include <string>
#include <vector>

#include "journal.h"
#include "module.h"
#include "sim/device.h"
#include "sim/faults.h"

namespace ovs_test {
namespace {

using StatusTest = DeviceTest;

void SetRunning(bool running) {
  sim::Modify([&](sim::DeviceState& d) { d.ovs_running = running; });
}

void SetRegistered(const std::vector<std::string>& names) {
  sim::Modify([&](sim::DeviceState& d) {
    // Each name gets an empty interface map, which is enough because list reports names only.
    for (const auto& name : names) d.registry[name] = {};
  });
}

TEST_F(StatusTest, GetReportsWhetherOvsRuns) {
  for (const bool running : {true, false}) {
    SetRunning(running);
    EXPECT_EQ(Call("get").Reply(),
              ParseJson(std::string(R"({"success":true,"data":{"enable_ovs":)") +
                        (running ? "true" : "false") + "}}"));
  }
}

TEST_F(StatusTest, GetAsksTheRegistryOnceAndAnswersOnce) {
  const auto response = Call("get");
  EXPECT_EQ(response.Answers(), 1);
  EXPECT_EQ(Journal(), (Lines{RunningQuery(0), Success(R"({"enable_ovs": false})")}));
}

TEST_F(StatusTest, ListWithNothingRegisteredHasAnEmptyArray) {
  EXPECT_EQ(Call("list").Reply(), ParseJson(R"({"success":true,"data":{"services":[]}})"));
  EXPECT_EQ(Journal(), (Lines{RegistryQuery(0, {}), Success(R"({"services": []})")}));
}

TEST_F(StatusTest, ListGivesNamesInUnsignedByteOrderEachOnce) {
  // The first bytes decide most of the order: B is 0x42, H 0x48, a 0x61, b 0x62, and \xc3 comes
  // last only when bytes count as unsigned.
  SetRegistered({"b", "ab", "\xc3\xa9t\xc3\xa9", "a", "B", "HXM"});
  EXPECT_EQ(Call("list").Reply()["data"],
            ParseJson(R"({"services":["B","HXM","a","ab","b","\u00e9t\u00e9"]})"));
}

TEST_F(StatusTest, ListTakesEachNameUpToItsFirstNul) {
  // The length keeps the NUL and what follows it: 3 + 1 + 6 = 10.
  SetRegistered({std::string("svc\0hidden", 10)});
  EXPECT_EQ(Call("list").Reply()["data"], ParseJson(R"({"services":["svc"]})"));
}

TEST_F(StatusTest, ListAnswersSuccessWhenTheRegistryFails) {
  SetRegistered({"HXM"});
  // The query returns -1 but still hands over its list, so HXM is expected in the reply.
  sim::InjectFaults([](sim::Faults& f) { f.get_all_register_result = -1; });
  EXPECT_EQ(Call("list").Reply(), ParseJson(R"({"success":true,"data":{"services":["HXM"]}})"));
}

TEST_F(StatusTest, ParametersChangeNeitherAnswer) {
  SetRunning(true);
  SetRegistered({"HXM"});
  const Json::Value params = ParseJson(R"({"enable":false,"if_list":[1],"services":[]})");
  for (const char* method : {"get", "list"}) {
    EXPECT_EQ(Call(method, params).Reply(), Call(method).Reply()) << method;
  }
}

}  // namespace
}  // namespace ovs_test

// Every example of the API's description, its invalid calls too, made with webapi-host call on a
// new simulated device prepared as the example says it needs: the reply is the example's.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "host_process.h"
#include "ovs_test.h"
#include "sim/json.h"

namespace host_test {
namespace {

using ovs_test::ParseJson;

struct Example {
  std::string method;
  Json::Value example;
  std::string test_name;  // METHOD_NAME, in the letters and digits a test name takes
  friend void PrintTo(const Example& e, std::ostream* out) { *out << e.test_name; }
};

std::vector<Example> DescribedExamples() {
  const Json::Value doc = ParseJson(ReadFile(OVS_DESCRIPTION));
  std::vector<Example> examples;
  for (const std::string& method : doc["methods"].getMemberNames()) {
    for (const char* member : {"examples", "invalid_calls"}) {
      for (const Json::Value& example : doc["methods"][method][member]) {
        std::string name = method + "_" + example["name"].asString();
        for (char& c : name) {
          if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
        }
        examples.push_back({method, example, name});
      }
    }
  }
  return examples;
}

class DescriptionExampleTest : public ::testing::TestWithParam<Example> {};

TEST_P(DescriptionExampleTest, GivesItsReplyOnANewDevicePreparedAsItNeeds) {
  const Json::Value& example = GetParam().example;
  const Json::Value& needs = example["needs"];
  const TempFolder folder;
  const std::string state = folder.File("device.json");
  if (needs.isMember("device")) WriteFile(state, sim::json::Compact(needs["device"]));
  std::vector<std::string> args = {"call", "--state", state};
  for (const Json::Value& fault : needs["faults"])
    args.insert(args.end(), {"--fault", fault.asString()});
  args.insert(args.end(), {"KIVO.Core.Network.OVS", GetParam().method,
                           sim::json::Compact(example.get("params", Json::objectValue))});
  const Outcome run = Host(args);
  EXPECT_EQ(run.status, example["reply"]["success"].asBool() ? 0 : 1) << run.err;
  EXPECT_EQ(ParseJson(run.out), example["reply"]) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(Described, DescriptionExampleTest,
                         ::testing::ValuesIn(DescribedExamples()),
                         [](const ::testing::TestParamInfo<Example>& info) {
                           return info.param.test_name;
                         });

}  // namespace
}  // namespace host_test

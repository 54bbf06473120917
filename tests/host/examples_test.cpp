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

// The reply of example's call on a device that starts as device (a new one when null).
Outcome CallOn(const Example& example, const Json::Value& device) {
  const TempFolder folder;
  const std::string state = folder.File("device.json");
  if (!device.isNull()) WriteFile(state, sim::json::Compact(device));
  std::vector<std::string> args = {"call", "--state", state};
  for (const Json::Value& fault : example.example["needs"]["faults"])
    args.insert(args.end(), {"--fault", fault.asString()});
  args.insert(args.end(), {"KIVO.Core.Network.OVS", example.method,
                           sim::json::Compact(example.example.get("params", Json::objectValue))});
  return Host(args);
}

// An example that names no device gives its reply on any: a new one, and one where OVS runs
// with a registration and entries against either change.
TEST_P(DescriptionExampleTest, GivesItsReplyOnANewDevicePreparedAsItNeeds) {
  const Json::Value& example = GetParam().example;
  const Json::Value& needs = example["needs"];
  std::vector<Json::Value> devices = {needs["device"]};
  if (!needs.isMember("device")) {
    devices.push_back(ParseJson(R"({"ovs_running": true, "registry": {"HXM": {"eth0": "access"}},
        "feasibility": {"9": {"hard": ["a"]}, "10": {"soft": ["b"]}}})"));
  }
  for (const Json::Value& device : devices) {
    SCOPED_TRACE(sim::json::Compact(device));
    const Outcome run = CallOn(GetParam(), device);
    EXPECT_EQ(run.status, example["reply"]["success"].asBool() ? 0 : 1) << run.err;
    EXPECT_EQ(ParseJson(run.out), example["reply"]) << run.out << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Described, DescriptionExampleTest,
                         ::testing::ValuesIn(DescribedExamples()),
                         [](const ::testing::TestParamInfo<Example>& info) {
                           return info.param.test_name;
                         });

}  // namespace
}  // namespace host_test

// What the tests of the module share: JSON helpers, calls through the module's table, and
// what the module sent to the system log.
#pragma once

#include <gtest/gtest.h>
#include <json/value.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/webapi.h"

namespace Json {
// Lets gtest print JSON values in failure messages.
void PrintTo(const Value& value, std::ostream* out);
}  // namespace Json

namespace ovs_test {

Json::Value ParseJson(const std::string& text);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

struct LogLine {
  int priority;
  std::string message;
};
std::vector<LogLine> Logs();
void ClearLogs();
// Checks that message is "ovs_handler.cpp:<line> <text>" with <line> the line of the module's
// source that holds the logging call for text.
::testing::AssertionResult LoggedAtItsCall(const std::string& message, const std::string& text);

// Finds the row of the API "KIVO.Core.Network.OVS" for method in the table and calls it in a
// call scope of its own, as the host does, that records the platform calls.
KIVO::APIResponse Call(KIVO::APITableEntry* table, const std::string& method,
                       const Json::Value& params = Json::Value(Json::objectValue));
// The platform calls of this thread's last Call, encoded, in order.
std::vector<std::string> Journal();

// Runs body(t) on each of n threads at once; returns once they have all ended.
void InThreads(int n, const std::function<void(int)>& body);

// Runs body(p) in each of n child processes at once; true when every body returned true.
bool InProcesses(int n, const std::function<bool(int)>& body);

// A fresh simulated device and an empty log, for every test.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// As DeviceTest, with a folder of the test's own for a state file at path_, removed after it.
class StateFileTest : public DeviceTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Moves the folder to a file system whose files the state file's watch trusts, where the
  // temporary folder's is not (overlayfs, a network file system); skips the test when there is
  // none.
  void UseWatchedFolder();

  std::string folder_;
  std::string path_;
};

}  // namespace ovs_test

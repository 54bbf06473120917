/*
 * Calls the module through its table and keeps what each call leaves for the tests to look at.
 * Call finds the row, runs its handler in a recorded scope, stores the encoded journal and passes
 * an answered reply to the reply log. Log lines go into one vector under a mutex, but the last
 * journal is kept per thread, so Journal() has to be read on the thread that made the call. The
 * fixtures reset the device and the log before a test starts.
 */
#include "ovs_test.h"

#include <json/reader.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "reply_log.h"
#include "sim/device.h"
#include "sim/faults.h"
#include "sim/json.h"
#include "sim/system_log.h"
#include "sim/table.h"

namespace {

std::mutex log_mutex;
std::vector<ovs_test::LogLine> log_lines;
thread_local std::vector<std::string> last_journal;

void KeepLine(int priority, const std::string& text) {
  const std::lock_guard<std::mutex> lock(log_mutex);
  log_lines.push_back({priority, text});
}

// The test programs stand in for the system log: the module's lines are kept for Logs() alone,
// from the program's start.
[[maybe_unused]] const bool kLinesKept =
    (sim::system_log::SetSink(&KeepLine, sim::system_log::Onward::kNowhere), true);

}  // namespace

namespace Json {
// gtest finds this by argument-dependent lookup, so it has to be in the namespace of Value.
void PrintTo(const Value& value, std::ostream* out) { *out << sim::json::Compact(value); }
}  // namespace Json

namespace ovs_test {

// Throws on malformed text, so a typo in a test's JSON ends the test instead of being compared as
// a null value.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
    throw std::invalid_argument("bad JSON in test: " + errors + text);
  }
  return value;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), {}};
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
std::vector<LogLine> Logs() {
  const std::lock_guard<std::mutex> lock(log_mutex);
  return log_lines;
}

void ClearLogs() {
  const std::lock_guard<std::mutex> lock(log_mutex);
  log_lines.clear();
}

::testing::AssertionResult LoggedAtItsCall(const std::string& message, const std::string& text) {
  const std::string prefix = "ovs_handler.cpp:";
  const std::size_t space = message.find(' ');
  const std::string number = message.substr(prefix.size(), space - prefix.size());
  if (message.compare(0, prefix.size(), prefix) != 0 || space == std::string::npos ||
      number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
      message.substr(space + 1) != text) {
    return ::testing::AssertionFailure() << "unexpected log line: " << message;
  }
  std::ifstream source(OVS_HANDLER_SOURCE);
  std::string line;
  // Leaves the wanted line in line: for number 3 the third getline fills it, and n reaches 0
  // before a fourth is read.
  for (int n = std::stoi(number); n > 0 && std::getline(source, line); --n) {
  }
  // Both must be on the same source line, so a logging call in the module cannot be wrapped
  // between syslog( and its text.
  if (line.find("syslog(") == std::string::npos || line.find(text) == std::string::npos) {
    return ::testing::AssertionFailure() << "line " << number << " is not its call: " << line;
  }
  return ::testing::AssertionSuccess();
}

KIVO::APIResponse Call(KIVO::APITableEntry* table, const std::string& method,
                       const Json::Value& params) {
  const KIVO::APITableEntry* row = sim::FindRow(table, "KIVO.Core.Network.OVS", method);
  if (row == nullptr) throw std::invalid_argument("no row for method " + method);
  KIVO::APIResponse response;
  const sim::CallScope scope(sim::CallScope::kRecorded);
  // Cleared first, so that if the handler's call throws, Journal() does not show the lines of the
  // call before.
  last_journal.clear();
  sim::CallEntry(row->handler, params, &response);
  // Read while scope is still alive, since the journal belongs to it.
  last_journal = sim::Encode(scope.Journal());
  if (response.Answers() > 0) reply_log::Record(row->api, method, response.Reply());
  return response;
}

std::vector<std::string> Journal() { return last_journal; }

// Each thread gets its own copy of body, but what body captures by reference is shared, and body
// must synchronise it itself.
void InThreads(int n, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (int t = 0; t < n; ++t) threads.emplace_back(body, t);
  for (std::thread& thread : threads) thread.join();
}

bool InProcesses(int n, const std::function<bool(int)>& body) {
  std::vector<pid_t> children;
  for (int p = 0; p < n; ++p) {
    const pid_t child = fork();
    if (child == 0) {
      bool held = false;
      try {
        held = body(p);
      } catch (...) {
      }
      // _exit keeps the child from running on into the rest of the test program, its exit handlers
      // and its inherited output buffers. An exception in body has left held false and so counts
      // as a failure.
      _exit(held ? 0 : 1);
    }
    if (child > 0) children.push_back(child);
  }
  // A failed fork adds no child, so a shortfall in the count makes the result false even if the
  // children that did start succeed.
  bool all = static_cast<int>(children.size()) == n;
  for (const pid_t child : children) {
    int status = 0;
    // all comes last in the chain so that waitpid runs for each child, even after an earlier one
    // has failed; put first, it would leave the later ones unreaped.
    all =
        waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && all;
  }
  return all;
}

void DeviceTest::SetUp() {
  sim::Reset();
  ClearLogs();
}

void StateFileTest::SetUp() {
  DeviceTest::SetUp();
  std::string folder = ::testing::TempDir() + "state_file_test_XXXXXX";
  // mkdtemp replaces the six X's in place, which is why the name is a mutable string and is stored
  // only afterwards.
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  folder_ = folder;
  path_ = folder + "/device.json";
}

// The new folder is made and checked before the old one is removed, so on a skip folder_ still
// names the old one for TearDown. GTEST_SKIP returns from this function only; a caller has to test
// IsSkipped() before going on.
void StateFileTest::UseWatchedFolder() {
  if (sim::Watchable(path_)) return;
  std::string folder = "/dev/shm/state_file_test_XXXXXX";
  if (mkdtemp(folder.data()) == nullptr || !sim::Watchable(folder + "/device.json")) {
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "the state file's watch trusts neither " << folder_ << " nor /dev/shm";
  }
  std::filesystem::remove_all(folder_);
  folder_ = folder;
  path_ = folder + "/device.json";
}

void StateFileTest::TearDown() {
  sim::Reset();
  std::filesystem::remove_all(folder_);
}

}  // namespace ovs_test

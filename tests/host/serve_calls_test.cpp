// Where webapi-host serve runs its calls: reads that need no wait never queue behind changes
// that wait for the state lock, and calls of any module still run while changes are blocked.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "serve_support.h"

namespace host_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using Clock = std::chrono::steady_clock;

// What is answered within this while changes wait is taken not to have queued behind them.
constexpr std::chrono::milliseconds kPromptly{250};

// The state file's lock, held exclusively as another process would while it saves.
class HeldStateLock {
 public:
  explicit HeldStateLock(const std::string& state)
      : fd_(open((state + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "cannot lock " << state;
  }
  ~HeldStateLock() { Release(); }
  HeldStateLock(const HeldStateLock&) = delete;
  HeldStateLock& operator=(const HeldStateLock&) = delete;
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string Request(const Server& server, const std::string& body) {
  return RawRequest(server, "POST", "/api", {"Content-Type: application/json"}, body);
}

struct Probe {
  const char* name;
  const char* target;
  std::string body;
  const char* answer;
};

// A burst of sets behind a lock held elsewhere: each probe, sent after them, is answered
// while every set still waits, and the sets are answered once the lock goes.
TEST_F(ServeTest, AnswersCallsPromptlyWhileABurstOfChangesWaitsForTheStateLock) {
  constexpr int kBurst = 32;
  Server server(Serving());
  ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
  HeldStateLock lock(State());
  std::vector<std::unique_ptr<Connection>> sets;
  sets.reserve(kBurst);
  const std::string set_request = Request(
      server, CallBody(kApi, "set",
                       R"({"enable": true, "if_list": [{"ifname": "eth0", "mode": "access"}]})"));
  for (int i = 0; i < kBurst; ++i) sets.push_back(std::make_unique<Connection>(server));
  for (const auto& set : sets) ASSERT_TRUE(set->Send(set_request));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the sets reach the server
  const Probe probes[] = {
      {"ModuleGet", "/api", CallBody(kApi, "get"), R"({"success": true, "data": {"enable_ovs": )"},
      // At the method's own path, the call runs where the envelope's would.
      {"ModuleGetAtItsPath", "/api/KIVO.Core.Network.OVS/get", "",
       R"({"success": true, "data": {"enable_ovs": )"},
      // A module the host does not know: its call runs among the blocked sets' threads.
      {"OtherModule", "/api", CallBody("Test.Registrar", "register", R"({"names": 1})"),
       R"({"success": false, "error": {"code": 1)"},
  };
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.name);
    Connection client(server);
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(client.Send(
        RawRequest(server, "POST", probe.target, {"Content-Type: application/json"}, probe.body)));
    const std::string reply = client.Read(kPromptly);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count(),
              kPromptly.count());
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 200 "));
    EXPECT_THAT(reply, HasSubstr(probe.answer));
  }
  for (const auto& set : sets) EXPECT_EQ(set->Read(std::chrono::milliseconds(1)), "");
  lock.Release();
  for (const auto& set : sets)
    EXPECT_THAT(set->Read(std::chrono::seconds(10)), StartsWith("HTTP/1.1 200 "));
}

}  // namespace
}  // namespace host_test

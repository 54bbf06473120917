// A read over HTTP after a hand edit of the state file: answered on a network thread or on the
// pool, it sees the edit, while other clients keep every network thread busy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "ovs_test.h"
#include "serve_support.h"

namespace host_test {
namespace {

using ovs_test::WriteFile;

std::string GetRequest(const Server& server) {
  return RawRequest(server, "POST", "/api", {"Content-Type: application/json"},
                    CallBody(kApi, "get"));
}

// The reply to one request on client: what the server sends until a JSON body's last line.
std::string Reply(Connection& client) {
  std::string bytes;
  const auto end = std::chrono::steady_clock::now() + kReadBound;
  while (bytes.find("}\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
    const std::string more = client.Read(std::chrono::milliseconds(500));
    bytes += more;
  }
  return bytes;
}

// Clients that send gets on connections kept open until the object goes, so that the server's
// network threads have requests ready beside the test's.
class Load {
 public:
  Load(const Server& server, int clients) {
    for (int i = 0; i < clients; ++i) {
      threads_.emplace_back([this, &server] {
        Connection client(server);
        const std::string request = GetRequest(server);
        while (!done_ && client.Send(request) && !Reply(client).empty()) {
        }
      });
    }
  }
  ~Load() {
    done_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::vector<std::thread> threads_;
};

// A server on two of the cores this test may run on: two network threads, which the load keeps
// busy.
std::unique_ptr<Server> OnTwoCores(const std::vector<std::string>& args) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::make_unique<Server>(args);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  sched_setaffinity(0, sizeof two, &two);
  auto server = std::make_unique<Server>(args);
  sched_setaffinity(0, sizeof allowed, &allowed);
  return server;
}

std::string Expected(bool running) {
  return std::string("\"enable_ovs\": ") + (running ? "true" : "false");
}

// Each way of editing, on a kept connection and a new one: the read sent once the edit is done
// sees it. The network thread that reads the request must know of the edit to send the call to
// the pool, which reads the file.
TEST_F(ServeTest, AReadSentRightAfterAHandEditSeesItWhileOtherClientsKeepTheThreadsBusy) {
  struct Edit {
    const char* name;
    std::function<void(const std::string& state, const std::string& text)> write;
  };
  const std::vector<Edit> edits = {
      {"in place",
       [](const std::string& state, const std::string& text) { WriteFile(state, text); }},
      {"renamed over",
       [](const std::string& state, const std::string& text) {
         WriteFile(state + ".edit", text);
         ASSERT_EQ(std::rename((state + ".edit").c_str(), state.c_str()), 0);
       }},
  };
  WriteFile(State(), R"({"ovs_running": false})");
  const std::unique_ptr<Server> started = OnTwoCores(Serving());
  Server& server = *started;
  ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
  const Load load(server, 32);
  Connection kept(server);
  ASSERT_TRUE(kept.Connected());
  constexpr int kRounds = 400;
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    for (int round = 0; round < kRounds; ++round) {
      const bool running = round % 2 == 0;
      edit.write(State(), std::string(R"({"ovs_running": )") + (running ? "true" : "false") + "}");
      ASSERT_TRUE(kept.Send(GetRequest(server)));
      ASSERT_THAT(Reply(kept), ::testing::HasSubstr(Expected(running)))
          << "a kept connection, round " << round;
      Connection fresh(server);
      ASSERT_TRUE(fresh.Send(GetRequest(server)));
      ASSERT_THAT(Reply(fresh), ::testing::HasSubstr(Expected(running)))
          << "a new connection, round " << round;
    }
  }
}

}  // namespace
}  // namespace host_test

// The four methods called at once from several threads through the table: each answer is
// whole and right, and the string lists all come back. Built with ThreadSanitizer
// (./run tsan), a data race anywhere on these paths fails the run.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ovs_test.h"
#include "sim/device.h"
#include "sim/faults.h"

namespace ovs_test {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;

struct Request {
  const char* method;
  const char* params;
};

// Every method, on its success and its error paths.
const Request kRequests[] = {
    {"get", "{}"},
    {"list", "{}"},
    {"set", R"({"enable":true,"if_list":[{"ifname":"eth0.10","mode":"access"},
                                          {"ifname":"br0","mode":"trunk"},5]})"},
    {"set", R"({"enable":false,"if_list":[{"ifname":"eth1","mode":"access"}]})"},
    {"set", R"({"enable":"maybe"})"},
    {"check", "{}"},
};

void SetUpDevice() {
  sim::Modify([](sim::DeviceState& d) {
    d.masters.insert("br0");
    d.vlans["eth0.10"] = sim::MakeVlanRecord(10, "eth0");
    d.feasibility[{9, 2}] = {"soft while stopped"};
    d.feasibility[{10, 1}] = {"hard while running", "another"};
  });
}

bool IsExpected(const std::string& method, const Json::Value& reply) {
  if (method == "set") return reply.isMember("success");
  if (method == "check") return !reply["success"].asBool() && reply["error"]["code"] == 4319;
  return reply["success"].asBool();
}

TEST(ThreadsTest, ConcurrentCallsThroughTheTableAnswerWholly) {
  sim::Reset();
  SetUpDevice();
  std::vector<Json::Value> parsed;
  for (const Request& request : kRequests) parsed.push_back(ParseJson(request.params));
  const std::vector<Json::Value>& params = parsed;  // shared by the threads: read only
  std::atomic<int> wrong{0};
  std::atomic<int> invalid_sets{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t which = static_cast<std::size_t>(t + round) % params.size();
        if (params[which]["enable"].isString()) ++invalid_sets;
        const KIVO::APIResponse response =
            Call(GetAPITable(), kRequests[which].method, params[which]);
        if (response.Answers() != 1 || !IsExpected(kRequests[which].method, response.Reply())) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(sim::LiveLists(), 0);
  // Every invalid "enable" logged exactly one line, none lost or torn.
  EXPECT_EQ(static_cast<int>(Logs().size()), invalid_sets.load());
  for (const LogLine& line : Logs()) {
    EXPECT_TRUE(LoggedAtItsCall(line.message, "The input param enable is invalid"));
  }
}

}  // namespace
}  // namespace ovs_test

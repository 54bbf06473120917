// The four methods called at once from several threads through the table: each answer is
// whole and right, and the string lists all come back. Built with ThreadSanitizer
// (./run tsan), a data race anywhere on these paths fails the run.
#include <algorithm>
#include <atomic>
#include <string>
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
  // The reply in each state the calls may find: OVS stopped with nothing registered, or running
  // with HXM registered.
  std::vector<const char*> replies;
};

const char kDone[] = R"({"success":true,"data":null})";

// Every method, on its success and its error paths.
const Request kRequests[] = {
    {"get",
     "{}",
     {R"({"success":true,"data":{"enable_ovs":false}})",
      R"({"success":true,"data":{"enable_ovs":true}})"}},
    {"list",
     "{}",
     {R"({"success":true,"data":{"services":[]}})",
      R"({"success":true,"data":{"services":["HXM"]}})"}},
    {"set",
     R"({"enable":true,"if_list":[{"ifname":"eth0.10","mode":"access"},
                                  {"ifname":"br0","mode":"trunk"},5]})",
     {kDone}},
    {"set", R"({"enable":false,"if_list":[{"ifname":"eth1","mode":"access"}]})", {kDone}},
    {"set", R"({"enable":"maybe"})", {R"({"success":false,"error":{"code":4302,"data":null}})"}},
    {"check",
     "{}",
     {R"({"success":false,"error":{"code":4319,
          "data":{"TYPE":"CREATE","soft":["soft while stopped"]}}})",
      R"({"success":false,"error":{"code":4319,
          "data":{"TYPE":"DELETE","hard":["hard while running","another"]}}})"}},
};

void SetUpDevice() {
  sim::Modify([](sim::DeviceState& d) {
    d.masters.insert("br0");
    d.vlans["eth0.10"] = sim::MakeVlanRecord(10, "eth0");
    d.feasibility[{9, 2}] = {"soft while stopped"};
    d.feasibility[{10, 1}] = {"hard while running", "another"};
  });
}

struct Parsed {
  Json::Value params;
  std::vector<Json::Value> replies;
};

Parsed Parse(const Request& request) {
  Parsed parsed{ParseJson(request.params), {}};
  for (const char* reply : request.replies) parsed.replies.push_back(ParseJson(reply));
  return parsed;
}

bool IsOneOf(const Json::Value& reply, const std::vector<Json::Value>& replies) {
  return std::find(replies.begin(), replies.end(), reply) != replies.end();
}

TEST(ThreadsTest, ConcurrentCallsThroughTheTableAnswerWholly) {
  sim::Reset();
  SetUpDevice();
  std::vector<Parsed> parsed;
  for (const Request& request : kRequests) parsed.push_back(Parse(request));
  const std::vector<Parsed>& requests = parsed;  // shared by the threads: read only
  std::atomic<int> wrong{0};
  std::atomic<int> invalid_sets{0};
  InThreads(kThreads, [&](int t) {
    for (int round = 0; round < kRounds; ++round) {
      const std::size_t which = static_cast<std::size_t>(t + round) % requests.size();
      if (requests[which].params["enable"].isString()) ++invalid_sets;
      const KIVO::APIResponse response =
          Call(GetAPITable(), kRequests[which].method, requests[which].params);
      if (response.Answers() != 1 || !IsOneOf(response.Reply(), requests[which].replies)) {
        ++wrong;
      }
    }
  });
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

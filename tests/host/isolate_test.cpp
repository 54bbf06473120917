// serve --isolate: modules run in child processes, so that a call that crashes or hangs is
// answered 502 or 504 with a fixture that replay runs again, and the server goes on serving.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "host_process.h"
#include "ovs_test.h"
#include "serve_support.h"
#include "sim/json.h"

namespace host_test {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class IsolateTest : public ServeTest {
 protected:
  // serve --isolate of the crashing test module and the OVS module, its fixtures under a HOME
  // of the test's own.
  std::unique_ptr<Server> Isolated(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"--isolate", "--module", OVS_CRASHING_PATH};
    args.insert(args.end(), more.begin(), more.end());
    for (const std::string& arg : Serving()) args.push_back(arg);
    return std::make_unique<Server>(args, Home());
  }
  std::vector<std::string> Home() const {
    return {"HOME=" + folder_.File("home"), "XDG_STATE_HOME=" + folder_.File("state")};
  }
  Outcome Replay(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"replay", "--module", OVS_CRASHING_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return Host(all, Home());
  }
};

struct Death {
  const char* method;
  // Under the sanitizers a crash may end the child with an exit status instead.
  const char* signal;
};

void PrintTo(const Death& death, std::ostream* out) { *out << death.method; }

class CrashTest : public IsolateTest, public ::testing::WithParamInterface<Death> {};

// The dead child's call is answered 502 naming the module, the call and the signal, with a
// fixture that dies the same way under replay; the next call is answered by a new child.
TEST_P(CrashTest, IsAnswered502WithAFixtureThatReplayRunsAgain) {
  const auto server = Isolated();
  ASSERT_FALSE(server->Url().empty()) << server->Stop().err;
  const HttpReply died = Post(*server, CallBody("Test.Crash", GetParam().method));
  EXPECT_EQ(died.status, 502) << died.body;
  const Json::Value error = ovs_test::ParseJson(died.body)["error"];
  EXPECT_EQ(error["module"], std::filesystem::path(OVS_CRASHING_PATH).filename().string());
  EXPECT_EQ(error["method"], std::string("Test.Crash.") + GetParam().method);
  EXPECT_THAT(error["signal"].asString(), AnyOf(GetParam().signal, StartsWith("exit status")));
  const std::string fixture = error["fixture"].asString();
  EXPECT_THAT(fixture, StartsWith(folder_.File("state/webapi-host/fixtures/crash-")));
  EXPECT_THAT(error["message"].asString(), HasSubstr("webapi-host replay " + fixture));

  const HttpReply next = Post(*server, CallBody("Test.Crash", "answer"));
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, "{\"success\": true, \"data\": \"still here\"}\n");
  EXPECT_EQ(Post(*server, CallBody(kApi, "get")).status, 200);
  EXPECT_EQ(server->Stop().status, 0);

  const Outcome replay = Replay({fixture});
  EXPECT_EQ(replay.status, 1);
  EXPECT_THAT(replay.out, HasSubstr(std::string("Test.Crash.") + GetParam().method + " died: "));
  EXPECT_THAT(replay.out, HasSubstr(error["signal"].asString() + " (recorded: "));
  EXPECT_THAT(replay.out, HasSubstr("0 passed, 1 failed\n"));
}

INSTANTIATE_TEST_SUITE_P(Dies, CrashTest,
                         ::testing::Values(Death{"segv", "SIGSEGV"}, Death{"abort", "SIGABRT"},
                                           Death{"terminate", "SIGABRT"}),
                         [](const auto& info) { return std::string(info.param.method); });

// A call past the timeout, killed while it commits again and again, is answered 504 with its
// fixture; the state file is whole and the server goes on.
TEST_F(IsolateTest, ACallPastTheTimeoutIsKilledAnswered504AndTheStateFileStaysWhole) {
  const auto server = Isolated({"--call-timeout", "1"});
  ASSERT_FALSE(server->Url().empty()) << server->Stop().err;
  const HttpReply hung = Post(*server, CallBody("Test.Crash", "spin"));
  EXPECT_EQ(hung.status, 504) << hung.body;
  const Json::Value error = ovs_test::ParseJson(hung.body)["error"];
  EXPECT_EQ(error["timeout"], "timed out after 1 s");
  EXPECT_EQ(error["method"], "Test.Crash.spin");
  EXPECT_TRUE(std::filesystem::exists(error["fixture"].asString()));

  // The file parses, and its lock, which the killed child may have held, is free: a set commits.
  const HttpReply device = Http("GET", "http://" + server->Address() + "/device");
  EXPECT_EQ(device.status, 200);
  EXPECT_NO_THROW(ovs_test::ParseJson(ReadFile(State())));
  const HttpReply set = Post(*server, CallBody(kApi, "set", R"({"enable": true, "if_list": []})"));
  EXPECT_EQ(set.body, "{\"success\": true, \"data\": null}\n");
  EXPECT_TRUE(ovs_test::ParseJson(ReadFile(State()))["registry"].isMember("HXM"));
  EXPECT_EQ(server->Stop().status, 0);

  const Outcome replay = Replay({"--call-timeout", "1", error["fixture"].asString()});
  EXPECT_EQ(replay.status, 1);
  EXPECT_THAT(replay.out, HasSubstr("Test.Crash.spin died: timed out after 1 s"));
}

// What a module answers, throws or traces is the same in a child as in the server's process,
// and a recording of the isolated calls replays as they were answered.
TEST_F(IsolateTest, RepliesExceptionsAndTracesAreTheInProcessOnesAndRecordedAlike) {
  const std::vector<std::string> calls = {
      CallBody(kApi, "set",
               R"({"enable": true, "if_list": [{"ifname": "eth0.10", "mode": "access"}]})"),
      CallBody(kApi, "get"), CallBody("Test.Faults", "throw"), CallBody(kApi, "set", "{}")};
  std::vector<std::vector<HttpReply>> answers;
  for (bool isolated : {false, true}) {
    std::filesystem::remove(State());
    const auto server = isolated ? Isolated({"--record", folder_.File("recording")})
                                 : std::make_unique<Server>(Serving(), Home());
    ASSERT_FALSE(server->Url().empty()) << server->Stop().err;
    answers.emplace_back();
    for (const std::string& body : calls) {
      answers.back().push_back(Http("POST", server->Url() + "/trace", body));
    }
    EXPECT_EQ(server->Stop().status, 0);
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(answers[1][i].status, answers[0][i].status) << calls[i];
    EXPECT_EQ(answers[1][i].body, answers[0][i].body) << calls[i];
  }
  EXPECT_EQ(answers[1][2].status, 500);
  const Outcome replay = Replay(
      {"--module", OVS_MODULE_PATH, "--module", OVS_REGISTRAR_PATH, folder_.File("recording")});
  EXPECT_EQ(replay.status, 0) << replay.out;
  EXPECT_THAT(replay.out, testing::EndsWith("\n4 passed, 0 failed\n"));
}

}  // namespace
}  // namespace host_test

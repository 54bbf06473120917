// Calls kept as fixtures by call --record and serve --record, and replayed by webapi-host
// replay: passing as recorded, and failing, with what differs, when the module or the fixture
// differs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "ovs_test.h"
#include "serve_support.h"
#include "sim/json.h"

namespace host_test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

const char kVlanSet[] =
    R"({"enable": true, "if_list": [{"ifname": "eth0.10", "mode": "access"}, {"ifname": "eth1", "mode": "trunk"}]})";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t StatesIn(const std::string& folder) {
  const auto entries = std::filesystem::directory_iterator(folder + "/states");
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

class RecordTest : public ServeTest {
 protected:
  std::string Recording() const { return folder_.File("recording"); }
  Outcome Replay(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"replay"};
    all.insert(all.end(), args.begin(), args.end());
    return Host(all);
  }
  Outcome RecordedCall(const std::string& api, const std::string& method,
                       const std::string& params) const {
    return Host({"call", "--module", OVS_MODULE_PATH, "--module", OVS_REGISTRAR_PATH, "--record",
                 Recording(), api, method, params},
                {"OVS_SIM_STATE=" + State()});
  }
};

// What serve --record keeps is what the client was answered, traced as the trace route traces
// it; each state seen once; the module named by file and hash; and it replays as recorded.
TEST_F(RecordTest, ServeKeepsEachCallAsAnsweredAndTheReplayPassesIt) {
  std::vector<std::string> args = Serving();
  args.insert(args.end(), {"--record", Recording()});
  Server server(args);
  ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
  const HttpReply get = Post(server, CallBody(kApi, "get"));
  const HttpReply traced = Http("POST", server.Url() + "/trace", CallBody(kApi, "set", kVlanSet));
  const HttpReply refused = Post(server, CallBody(kApi, "set", R"({"enable": "yes"})"));
  const HttpReply thrown = Post(server, CallBody("Test.Faults", "throw"));
  EXPECT_EQ(server.Stop().status, 0);
  ASSERT_EQ(traced.status, 200);
  EXPECT_EQ(thrown.status, 500);

  const std::vector<std::string> fixtures = Lines(ReadFile(Recording() + "/calls.jsonl"));
  ASSERT_EQ(fixtures.size(), 4U);
  const Json::Value set = ovs_test::ParseJson(fixtures[1]);
  const Json::Value trace = ovs_test::ParseJson(traced.body);
  EXPECT_EQ(set["reply"], trace["reply"]);
  EXPECT_EQ(set["calls"], trace["calls"]);
  EXPECT_EQ(set["log"], trace["log"]);
  EXPECT_EQ(ovs_test::ParseJson(fixtures[0])["reply"], ovs_test::ParseJson(get.body));
  EXPECT_EQ(ovs_test::ParseJson(fixtures[2])["reply"], ovs_test::ParseJson(refused.body));
  EXPECT_EQ(ovs_test::ParseJson(fixtures[3])["status"], 500);
  EXPECT_EQ(set["module"]["file"], "libwebapi-OVS.so");
  std::FILE* pipe = popen(("sha256sum " + std::string(OVS_MODULE_PATH)).c_str(), "r");
  char digest[65] = {};
  ASSERT_NE(pipe, nullptr);
  ASSERT_EQ(std::fread(digest, 1, 64, pipe), 64U);
  pclose(pipe);
  EXPECT_EQ(set["module"]["sha256"], digest);
  // get and the refused set saw the state before the set, the throw the one after it.
  EXPECT_EQ(StatesIn(Recording()), 2U);
  EXPECT_EQ(ovs_test::ParseJson(fixtures[0])["state"], set["state"]);
  EXPECT_NE(ovs_test::ParseJson(fixtures[2])["state"], set["state"]);
  EXPECT_THAT(fixtures[3], Not(HasSubstr(folder_.File(""))));  // paths are file names only

  const Outcome replay =
      Replay({"--module", OVS_MODULE_PATH, "--module", OVS_REGISTRAR_PATH, Recording()});
  EXPECT_EQ(replay.status, 0) << replay.out << replay.err;
  EXPECT_THAT(replay.out, EndsWith("\n4 passed, 0 failed\n"));
  EXPECT_THAT(replay.out, HasSubstr("calls.jsonl:2 KIVO.Core.Network.OVS.set\n"));
}

// A fixture edited where a regression would show fails its replay, naming the fixture and
// showing the recorded line beside the replayed one.
TEST_F(RecordTest, EachDifferenceIsShownUnderItsPartAndFailsTheReplay) {
  ASSERT_EQ(RecordedCall(kApi, "set", kVlanSet).status, 0);
  const std::string recorded = ReadFile(Recording() + "/calls.jsonl");
  struct Case {
    const char* from;
    const char* to;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {R"("data": null)",
       R"("data": 1)",
       {"reply:", R"(- {"success": true, "data": 1})", R"(+ {"success": true, "data": null})"}},
      {R"(\"eth0\": \"access\")",
       R"(\"eth0.10\": \"access\")",
       {"calls:", R"(- "Register(\"HXM\", {\"eth0.10\": \"access\", \"eth1\": \"trunk\"}) = 0")",
        R"(+ "Register(\"HXM\", {\"eth0\": \"access\", \"eth1\": \"trunk\"}) = 0")"}},
      {R"("log": [])", R"("log": ["err: a line"])", {"log:", R"(- "err: a line")"}},
      {R"("status": 200)", R"("status": 500)", {"status:", "- 500", "+ 200"}},
      // The faults of a fixture are those of its replay.
      {R"("faults": {})",
       R"("faults": {"register_result": -1})",
       {"reply:", R"(+ {"success": false, "error": {"code": 4300, "data": null}})",
        R"(+ "Register(\"HXM\", {\"eth0\": \"access\", \"eth1\": \"trunk\"}) = -1")"}},
  };
  for (const Case& edit : cases) {
    std::string fixture = recorded;
    const std::size_t at = fixture.find(edit.from);
    ASSERT_NE(at, std::string::npos) << edit.from;
    WriteFile(Recording() + "/calls.jsonl", fixture.replace(at, std::strlen(edit.from), edit.to));
    const Outcome replay = Replay({Recording() + "/calls.jsonl"});
    EXPECT_EQ(replay.status, 1) << edit.to;
    EXPECT_THAT(replay.out,
                HasSubstr("FAIL " + Recording() + "/calls.jsonl:1 KIVO.Core.Network.OVS.set\n"));
    for (const std::string& line : edit.shown)
      EXPECT_THAT(replay.out, HasSubstr(line)) << replay.out;
    EXPECT_THAT(replay.out, EndsWith("\n0 passed, 1 failed\n"));
  }
}

// A fixture the device cannot take fails with the device's reason, and the others still run.
TEST_F(RecordTest, AFixtureWhoseStateOrFaultsAreRefusedFailsWithTheReason) {
  ASSERT_EQ(RecordedCall(kApi, "get", "{}").status, 0);
  const std::string recorded = ReadFile(Recording() + "/calls.jsonl");
  std::string faulty = recorded;
  faulty.replace(faulty.find(R"("faults": {})"), 12, R"("faults": {"register_reslt": 1})");
  WriteFile(Recording() + "/calls.jsonl", recorded + faulty);
  const Outcome replay = Replay({Recording()});
  EXPECT_EQ(replay.status, 1);
  EXPECT_THAT(replay.out, HasSubstr("calls.jsonl:2 KIVO.Core.Network.OVS.get\n     faults: unknown "
                                    "member \"register_reslt\"\n"));
  EXPECT_THAT(replay.out, EndsWith("\n1 passed, 1 failed\n"));
}

// call --record keeps a state seen by many calls once, and a failure of the host as its 500.
TEST_F(RecordTest, CallKeepsEachStateOnceAndTheHostsFailureAsAnswered) {
  ASSERT_EQ(RecordedCall(kApi, "get", "{}").status, 0);
  ASSERT_EQ(RecordedCall(kApi, "list", "{}").status, 0);
  const Outcome thrown = RecordedCall("Test.Faults", "throw", "{}");
  EXPECT_EQ(thrown.status, 2);
  EXPECT_THAT(thrown.err, HasSubstr("the registrar broke"));
  EXPECT_EQ(StatesIn(Recording()), 1U);
  const Outcome replay =
      Replay({"--module", OVS_MODULE_PATH, "--module", OVS_REGISTRAR_PATH, Recording()});
  EXPECT_EQ(replay.status, 0) << replay.out << replay.err;
  EXPECT_THAT(replay.out, EndsWith("\n3 passed, 0 failed\n"));
}

// The console's history, each call with the device it saw and its trace, saved by the host as
// a fixture file that replays as the calls were answered.
TEST_F(RecordTest, TheConsolesHistorySavedAsAFixtureReplays) {
  const std::vector<std::string> home = {"HOME=" + folder_.File("home"),
                                         "XDG_STATE_HOME=" + folder_.File("state")};
  Server server(Serving(), home);
  ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
  const std::string root = "http://" + server.Address();
  Json::Value calls(Json::arrayValue);
  for (const char* params : {kVlanSet, R"({"enable": 1})"}) {
    Json::Value call(Json::objectValue);
    call["state"] = ovs_test::ParseJson(Http("GET", root + "/device").body);
    const HttpReply traced = Http("POST", server.Url() + "/trace", CallBody(kApi, "set", params));
    const Json::Value trace = ovs_test::ParseJson(traced.body);
    call["api"] = kApi;
    call["method"] = "set";
    call["params"] = ovs_test::ParseJson(params);
    call["status"] = traced.status;
    for (const char* part : {"reply", "calls", "log"}) call[part] = trace[part];
    calls.append(call);
  }
  Json::Value body(Json::objectValue);
  body["calls"] = calls;
  const HttpReply saved = Http("POST", server.Url() + "/fixtures", sim::json::Compact(body));
  EXPECT_EQ(server.Stop().status, 0);
  ASSERT_EQ(saved.status, 200) << saved.body;
  const Json::Value answer = ovs_test::ParseJson(saved.body);
  EXPECT_EQ(answer["saved"], 2);
  const std::string fixture = answer["fixture"].asString();
  EXPECT_THAT(fixture, testing::StartsWith(folder_.File("state/webapi-host/fixtures/console-")));
  const Outcome replay = Replay({"--module", OVS_MODULE_PATH, fixture});
  EXPECT_EQ(replay.status, 0) << replay.out;
  EXPECT_THAT(replay.out, EndsWith("\n2 passed, 0 failed\n"));
}

// The committed recording against a module that records a VLAN under its own name: the
// fixture of the VLAN's registration fails, with the registry's call as recorded and as made.
TEST_F(RecordTest, APlantedFaultFailsTheCommittedRecordingNamingTheFixture) {
  const Outcome replay = Replay({"--module", OVS_VLAN_OWN_NAME_PATH, OVS_RECORDING});
  EXPECT_EQ(replay.status, 1);
  EXPECT_THAT(replay.out,
              HasSubstr("FAIL " OVS_RECORDING "/calls.jsonl:4 KIVO.Core.Network.OVS.set\n"));
  EXPECT_THAT(
      replay.out,
      HasSubstr(R"(- "Register(\"HXM\", {\"eth0\": \"access\", \"eth1\": \"trunk\"}) = 0")"));
  EXPECT_THAT(
      replay.out,
      HasSubstr(R"(+ "Register(\"HXM\", {\"eth0.10\": \"access\", \"eth1\": \"trunk\"}) = 0")"));
  EXPECT_THAT(replay.out, HasSubstr("note: recorded with libwebapi-OVS.so sha256 "));
  EXPECT_THAT(replay.out, Not(HasSubstr(" 0 failed")));
}

}  // namespace
}  // namespace host_test

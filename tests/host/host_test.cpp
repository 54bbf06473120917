// webapi-host call, run as a person runs it: its output, its messages and its exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

Outcome Host(const std::vector<std::string>& args) {
  std::string err_path = ::testing::TempDir() + "host_test_stderr_XXXXXX";
  close(mkstemp(err_path.data()));
  std::string command = OVS_HOST_COMMAND;
  for (const auto& arg : args) command += " " + Quote(arg);
  command += " 2>" + err_path;
  Outcome run{};
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(err_path);
  run.err.assign(std::istreambuf_iterator<char>(err), {});
  std::remove(err_path.c_str());
  return run;
}

const char kApi[] = "KIVO.Core.Network.OVS";

struct ReplyCase {
  const char* name;
  const char* method;
  const char* params;
  int status;
  const char* out;
  friend void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }
};

class HostReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(HostReplyTest, PrintsTheReplyAndExitsWithItsStatus) {
  const ReplyCase& c = GetParam();
  const Outcome run =
      c.params ? Host({"call", kApi, c.method, c.params}) : Host({"call", kApi, c.method});
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(run.out, std::string(c.out) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Methods, HostReplyTest,
    ::testing::Values(
        ReplyCase{"Get", "get", nullptr, 0, R"({"success": true, "data": {"enable_ovs": false}})"},
        ReplyCase{"List", "list", "{}", 0, R"({"success": true, "data": {"services": []}})"},
        ReplyCase{"Set", "set", R"({"enable": true, "if_list": [{"ifname": "e", "mode": "m"}]})", 0,
                  R"({"success": true, "data": null})"},
        ReplyCase{"SetInvalid", "set", R"({"enable": "yes"})", 1,
                  R"({"success": false, "error": {"code": 4302, "data": null}})"},
        ReplyCase{"Check", "check", nullptr, 0,
                  R"({"success": true, "data": {"TYPE": "CREATE"}})"}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

TEST(HostLogTest, TheModulesLogLineReachesStandardError) {
  const Outcome run = Host({"call", kApi, "set", "{}"});
  EXPECT_NE(run.err.find("ovs_handler.cpp:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" The input param enable is invalid"), std::string::npos) << run.err;
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
  friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class HostFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HostFailureTest, ExitsTwoWithOneLineSayingWhat) {
  const Outcome run = Host(GetParam().args);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, HostFailureTest,
    ::testing::Values(
        FailureCase{"NoCommand", {}, "no command given"},
        FailureCase{"UnknownCommand", {"dance"}, "unknown command \"dance\""},
        FailureCase{"MissingMethod", {"call", kApi}, "call takes API METHOD [PARAMS_JSON]"},
        FailureCase{
            "MalformedParams", {"call", kApi, "get", "{\"a\":"}, "PARAMS_JSON is not valid JSON"},
        FailureCase{"ParamsNestedTooDeep",
                    {"call", kApi, "get", "{\"a\":" + std::string(5000, '[')},
                    "PARAMS_JSON is not valid JSON: Exceeded stackLimit"},
        FailureCase{
            "ParamsNotAnObject", {"call", kApi, "get", "[1]"}, "PARAMS_JSON must be a JSON object"},
        FailureCase{"NoSuchApi", {"call", "KIVO.Nope", "get"}, "no API \"KIVO.Nope\""},
        FailureCase{"NoSuchMethod", {"call", kApi, "put"}, "has no method \"put\""},
        FailureCase{"ModuleNotLoadable",
                    {"call", "--module", "/nonexistent/libx.so", kApi, "get"},
                    "cannot load module: /nonexistent/libx.so"},
        FailureCase{"ModuleWithoutTable",
                    {"call", "--module", OVS_NOT_A_MODULE, kApi, "get"},
                    "exports no GetAPITable"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(HostHelpTest, ExplainsCommandsRepliesAndExitStatus) {
  const Outcome run = Host({"--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* topic : {"call [--module PATH] API METHOD [PARAMS_JSON]", "\"success\": false",
                            "Exit status", "PARAMS_JSON"}) {
    EXPECT_NE(run.out.find(topic), std::string::npos) << topic;
  }
}

}  // namespace

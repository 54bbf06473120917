// webapi-host run as a person runs it: its output, its messages, its exit status and where it
// keeps the simulated device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "ovs_test.h"

namespace host_test {
namespace {

// The host on a device of its own, in a state file that goes with the call.
Outcome OnFreshDevice(const std::vector<std::string>& args) {
  // The folder outlives the call to Host, which returns only once the process has exited, so the
  // state file is there for the whole run and gone afterwards. No two calls share a device.
  const TempFolder folder;
  return Host(args, {"OVS_SIM_STATE=" + folder.File("device.json")});
}

// The name must match the module's table exactly: the NoSuchApi cases below show that a different
// ending, Ovs for OVS, is refused.
const char kApi[] = "KIVO.Core.Network.OVS";

// params is null when the command is to have no PARAMS_JSON at all, which is not the same as
// passing "{}". out is the reply without the newline that ends it. PrintTo lets googletest show
// the name in a failure instead of the raw bytes of the struct.
struct ReplyCase {
  const char* name;
  const char* method;
  const char* params;
  int status;
  const char* out;
  friend void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }
};

class HostReplyTest : public ::testing::TestWithParam<ReplyCase> {};

// The reply goes to standard output whether it reports success or an error, and the status tells
// which: 0 or 1. Status 2 is kept for failures of the host itself, as HostFailureTest checks.
TEST_P(HostReplyTest, PrintsTheReplyAndExitsWithItsStatus) {
  const ReplyCase& c = GetParam();
  // A null params must not reach the argument list, since a std::string cannot be built from a
  // null pointer. The shorter list leaves the argument out.
  const Outcome run = c.params ? OnFreshDevice({"call", kApi, c.method, c.params})
                               : OnFreshDevice({"call", kApi, c.method});
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(run.out, std::string(c.out) + "\n");
}

// Get and Check leave PARAMS_JSON out while List passes an empty object, so both forms are
// covered. SetInvalid gives enable as the string "yes" where a boolean is needed: the reply is
// error 4302 and the status 1. The lambda makes the case's name part of the test's name, so names
// must be unique and hold only letters, digits and underscores.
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

struct FaultCase {
  const char* fault;
  const char* method;
  const char* params;
  const char* out;
};

// Each fault the host can inject gives the error it names, on a device that would answer success
// without it.
TEST(HostFaultTest, CallMeetsEachFaultItIsGiven) {
  // The registry fault is met by set both when enabling and when disabling. The allocation fault
  // gives check an error that still carries data, so the error's data is not null in every case.
  const FaultCase cases[] = {
      {"registry-refuses", "set", R"({"enable": true})",
       R"({"success": false, "error": {"code": 4300, "data": null}})"},
      {"registry-refuses", "set", R"({"enable": false})",
       R"({"success": false, "error": {"code": 4300, "data": null}})"},
      {"list-allocation-fails", "check", "{}",
       R"({"success": false, "error": {"code": 4319, "data": {"TYPE": "CREATE"}}})"},
  };
  // A new folder for each case keeps a device changed by one set out of the next case. Both calls
  // of a case share env, and so one state file.
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.method + " " + c.params);
    const TempFolder folder;
    const std::vector<std::string> env = {"OVS_SIM_STATE=" + folder.File("device.json")};
    const Outcome faulty = Host({"call", "--fault", c.fault, kApi, c.method, c.params}, env);
    EXPECT_EQ(faulty.status, 1) << faulty.err;
    EXPECT_EQ(faulty.out, std::string(c.out) + "\n");
    // The same call without the fault, on the state file the faulty call used. Its success shows
    // that the error came from the fault and not from the parameters, and that the fault was not
    // kept in the file.
    EXPECT_EQ(Host({"call", kApi, c.method, c.params}, env).status, 0);
  }
  // The option can be given more than once. The fault that set meets comes second here, so it must
  // take effect although another was named before it.
  const TempFolder folder;
  const Outcome both = Host({"call", "--fault", "list-allocation-fails", "--fault",
                             "registry-refuses", kApi, "set", R"({"enable": true})"},
                            {"OVS_SIM_STATE=" + folder.File("device.json")});
  EXPECT_EQ(both.out, R"({"success": false, "error": {"code": 4300, "data": null}})"
                      "\n");
}

// serve's faults last as long as it runs, for every call, and stay its own: a call beside it
// and the state file do not meet them.
TEST(HostFaultTest, ServeMeetsItsFaultOnEveryCallAndOnlyThere) {
  // Declared before the server so that it is destroyed after it: the server has stopped by the
  // time its state file is removed.
  const TempFolder folder;
  const std::string state = folder.File("device.json");
  Server server({"--state", state, "--fault", "registry-refuses"});
  // An empty URL means that the server did not start. The stream is evaluated only when the
  // assertion fails, so Stop runs here just to fetch the reason from standard error, and a started
  // server keeps running.
  ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
  const std::string set = server.Url() + "/KIVO.Core.Network.OVS/set";
  // One refused call would not tell a lasting fault from one that is used up by its first call, so
  // the same request is sent twice.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(Http("POST", set, R"({"enable": true})").body,
              R"({"success": false, "error": {"code": 4300, "data": null}})"
              "\n");
  }
  // This runs while the server is still up, on the same state file and with the same parameters.
  // Success means that the fault belongs to the server's process and is not stored with the
  // device.
  EXPECT_EQ(Host({"call", "--state", state, kApi, "set", R"({"enable": true})"}).status, 0);
  // What the server wrote to standard error comes back from Stop, so the notice about the fault
  // can be checked only after the server has ended.
  const Outcome stopped = server.Stop();
  EXPECT_NE(stopped.err.find("every call of this server meets the fault registry-refuses"),
            std::string::npos)
      << stopped.err;
}

// An empty object has no enable, which makes the module log a complaint. The source file's name
// and the message are looked for separately, so the text between them, such as a line number, may
// change without breaking the test.
TEST(HostLogTest, TheModulesLogLineReachesStandardError) {
  const Outcome run = OnFreshDevice({"call", kApi, "set", "{}"});
  EXPECT_NE(run.err.find("ovs_handler.cpp:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" The input param enable is invalid"), std::string::npos) << run.err;
}

// message is only a part of the expected line, so the wording around it is free. args is
// everything after the program's name.
struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
  friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class HostFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Host gets no env here, so there is no place for a state file. A case that expects another
// message therefore also shows that its mistake is reported before the state file is looked for;
// NoPlaceForTheStateFile is the case that gets that far.
TEST_P(HostFailureTest, ExitsTwoWithOneLineSayingWhat) {
  const Outcome run = Host(GetParam().args);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  // The first newline must be the last character, which means exactly one line. For empty text
  // both sides would be npos and equal, so it is the message check above that demands a line at
  // all.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

// In ParamsNestedTooDeep the text before the brackets is 5 bytes and its object is level 1. The
// bracket at byte 5, counted from 0, opens level 2, so the one at byte 516 opens level 513, the
// first beyond 512. RowsTwice loads one module twice to get the same row from two tables. The OVS_
// macros must expand to string literals, because some are joined with the text beside them.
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
                    "PARAMS_JSON is not valid JSON: byte 516: nesting deeper than 512 levels"},
        FailureCase{
            "ParamsNotAnObject", {"call", kApi, "get", "[1]"}, "PARAMS_JSON must be a JSON object"},
        FailureCase{"NoSuchApi", {"call", "KIVO.Nope", "get"}, "no API \"KIVO.Nope\""},
        FailureCase{"NoSuchApiNamesThoseThatExist",
                    {"call", "KIVO.Core.Network.Ovs", "get"},
                    "; the APIs there are KIVO.Core.Network.OVS"},
        FailureCase{"NoSuchMethod", {"call", kApi, "put"}, "has no method \"put\" in module "},
        FailureCase{"NoSuchMethodNamesThoseThatExist",
                    {"call", kApi, "put"},
                    "; it has list, set, get, check"},
        FailureCase{"DescribeNoSuchApi",
                    {"describe", "KIVO.Nope"},
                    "libwebapi-OVS.so; the APIs there are KIVO.Core.Network.OVS"},
        FailureCase{
            "DescribeNoSuchMethod", {"describe", kApi, "put"}, "; it has list, set, get, check"},
        FailureCase{
            "DescribeTooMuch", {"describe", kApi, "get", "{}"}, "describe takes [API [METHOD]]"},
        FailureCase{"DescriptionNotReadable",
                    {"call", "--describe", "/nonexistent/d.json", kApi, "get"},
                    "cannot read description /nonexistent/d.json"},
        FailureCase{"ModuleNotLoadable",
                    {"call", "--module", "/nonexistent/libx.so", kApi, "get"},
                    "cannot load module: /nonexistent/libx.so"},
        FailureCase{"ModuleWithoutTable",
                    {"call", "--module", OVS_NOT_A_MODULE, kApi, "get"},
                    "exports no GetAPITable"},
        FailureCase{"TableWithoutItsEnd",
                    {"call", "--module", OVS_UNTERMINATED_PATH, "Test.Unterminated", "first"},
                    "gTable has no all-zero row within its"},
        FailureCase{"RowsTwice",
                    {"call", "--module", OVS_MODULE_PATH, "--module", OVS_MODULE_PATH, kApi, "get"},
                    "KIVO.Core.Network.OVS.list is in more than one table of modules"},
        FailureCase{"OptionWithoutValue", {"call", "--state"}, "--state needs a FILE"},
        FailureCase{
            "OptionWithEmptyValue", {"call", "--module=", kApi, "get"}, "--module needs a PATH"},
        FailureCase{"UnknownFault",
                    {"call", "--fault", "nope", kApi, "get"},
                    "no fault \"nope\": --fault takes registry-refuses, list-allocation-fails"},
        FailureCase{"FaultForDescribe",
                    {"describe", "--fault", "registry-refuses"},
                    "unknown option --fault for describe"},
        FailureCase{"ListenForCall",
                    {"call", "--listen", "127.0.0.1:0", kApi, "get"},
                    "unknown option --listen for call"},
        FailureCase{"NoPlaceForTheStateFile", {"call", kApi, "get"}, "no place for the state file"},
        FailureCase{"StateFileInAMissingFolder",
                    {"call", "--state", "/nonexistent/device.json", kApi, "get"},
                    "state file /nonexistent/device.json: its folder /nonexistent cannot be used: "
                    "No such file"},
        FailureCase{"TableThrowsAnError",
                    {"call", "--module", OVS_TABLE_THROWS_ERROR, kApi, "get"},
                    "module " OVS_TABLE_THROWS_ERROR ": GetAPITable threw: table broke"},
        FailureCase{"TableThrowsSomethingElse",
                    {"call", "--module", OVS_TABLE_THROWS_SOMETHING_ELSE, kApi, "get"},
                    "module " OVS_TABLE_THROWS_SOMETHING_ELSE
                    ": GetAPITable threw something that is not an exception"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Unlike the cases above, this call gets as far as running the method, so it needs a state file
// and uses OnFreshDevice. The whole of standard error is compared, since an int carries no message
// and the line has to name the method and the module instead.
TEST(HostFailureOfACallTest, AnythingThrownExitsTwoWithOneLineNamingTheModule) {
  const Outcome run =
      OnFreshDevice({"call", "--module", OVS_REGISTRAR_PATH, "Test.Faults", "throw_int"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "webapi-host: an exception out of Test.Faults.throw_int (module " OVS_REGISTRAR_PATH
            ") that is not a std::exception\n");
}

// The help is the same however it is asked for, and names all that a user can give or meet:
// every command and option with its arguments, each path served with its method, the console,
// the header a POST needs, every status of a refusal and the shape of one, and the variables
// that choose the state file. How it says so is free.
TEST(HostHelpTest, NamesEveryCommandOptionPathAndStatus) {
  // This output is the reference for the other ways of asking below.
  const Outcome run = Host({"--help"});
  EXPECT_EQ(run.status, 0);
  // The last form asks for help after an option that names a module, and help must win without
  // that module being used. The first list is spelled with its type because the type of the braced
  // lists after it is deduced from it.
  for (const std::vector<std::string>& asked : {std::vector<std::string>{"help"},
                                                {"serve", "--help"},
                                                {"call", "--module", "x.so", "-h"}}) {
    EXPECT_EQ(Host(asked).out, run.out) << asked.back();
  }
  // The groups only keep related names together. Each name is searched for on its own, anywhere in
  // the text, so order and layout are not checked.
  const std::vector<std::vector<const char*>> named = {
      {"webapi-host call", "webapi-host serve", "webapi-host describe", "webapi-host --help"},
      {"--module", "--describe", "--state", "--fault", "--listen", "--access-log"},
      {"registry-refuses", "list-allocation-fails", "POST /api/API/METHOD"},
      {"API METHOD", "[API [METHOD]]", "PARAMS_JSON", "PATH", "FILE", "ADDR:PORT"},
      {"POST /api", "GET /api", "GET /api/openapi.json", "POST /api/trace", "GET /device",
       "PUT /device", "console", "../share/webapi-ovs/API.json"},
      {"Content-Type: application/json", R"("success": false)", "Exit status"},
      {"400", "403", "404", "405", "408", "413", "415", "421", "431", "500"},
      {"$OVS_SIM_STATE", "$XDG_STATE_HOME"}};
  for (const std::vector<const char*>& group : named) {
    for (const char* name : group) EXPECT_NE(run.out.find(name), std::string::npos) << name;
  }
}

// describe lists every API with its methods, their parameters in the console's words (a ?
// after an optional one), summaries and error codes, from the description beside the module; a
// module without one is listed from its table. With a method, it is shown in full: each
// parameter's whole shape, its data as sketches, its examples as commands with their replies.
TEST(HostDescribeTest, ListsTheMethodsWithTheirParametersAndErrorsAndOneMethodInFull) {
  // The two modules show both sources: the first has a description beside it, the second has none
  // and is listed from its table alone.
  const Outcome all =
      Host({"describe", "--module", OVS_MODULE_PATH, "--module", OVS_REGISTRAR_PATH});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.err, "");
  // Summaries and meanings are taken from the description file, so rewording them there does not
  // break this test. The layout around them is what is checked.
  const Json::Value described = ovs_test::ParseJson(ReadFile(OVS_DESCRIPTION))["methods"];
  // The newlines at the start and end of these texts pin down whole lines and their order: for
  // set, the signature, then the summary, then the error codes with nothing between. The parts
  // given as std::string let the list hold a single type.
  for (const std::string& line :
       {std::string("KIVO.Core.Network.OVS  "),
        "\n  list {}\n      " + described["list"]["summary"].asString() + "\n",
        "\n  set {enable: boolean, if_list?: array of {ifname: string, mode: string}}\n      " +
            described["set"]["summary"].asString() + "\n      errors: 4300 4302\n",
        "\n  check {}\n      " + described["check"]["summary"].asString() +
            "\n      errors: 4319\n",
        std::string("\nTest.Registrar\n  register {}  (not described)\n"),
        std::string("\n  registry-refuses  "), std::string("\n  list-allocation-fails  ")}) {
    EXPECT_NE(all.out.find(line), std::string::npos) << line << "\nin:\n" << all.out;
  }
  // Naming an API must print the full listing less the other API. The expected text is the listing
  // up to the Test.Registrar heading, joined to what starts at the note on the question mark, so
  // the closing notes must stay.
  EXPECT_EQ(
      Host({"describe", "--module", OVS_MODULE_PATH, "--module", OVS_REGISTRAR_PATH, kApi}).out,
      all.out.substr(0, all.out.find("Test.Registrar\n")) +
          all.out.substr(all.out.find("(a ? marks")));

  // No module, description or state file is given: describe finds its defaults and needs no
  // device.
  const Outcome set = Host({"describe", kApi, "set"});
  EXPECT_EQ(set.status, 0) << set.err;
  // The expected example is one that can be pasted into a shell: it makes a state file of its own,
  // runs the command with the fault, and gives the reply as a shell comment.
  for (const std::string& part :
       {std::string("\n  enable (required): boolean\n      true: register HXM"),
        std::string("\n  if_list (optional): array of {ifname: string, mode: string}\n"),
        std::string("      each element:\n        ifname (required): string\n"),
        std::string("\n        mode (required): string\n"),
        "4302: " + described["set"]["errors"]["4302"]["meaning"].asString(),
        "4300: " + described["set"]["errors"]["4300"]["meaning"].asString(),
        std::string("curl -sS 'http://127.0.0.1:8080/api/KIVO.Core.Network.OVS/set' "),
        std::string("  the registry refuses (4300), with the fault registry-refuses:\n"
                    "    state=\"$(mktemp -d)/device.json\"\n"
                    "    webapi-host call --state \"$state\" --fault 'registry-refuses' "
                    "'KIVO.Core.Network.OVS' 'set' '{\"enable\": true}'\n"
                    "    # {\"success\": false, \"error\": {\"code\": 4300, \"data\": null}}\n")}) {
    EXPECT_NE(set.out.find(part), std::string::npos) << part << "\nin:\n" << set.out;
  }
  // The label already says that the parameter is optional, so its text must not begin by saying it
  // again.
  EXPECT_EQ(set.out.find("optional): Optional"), std::string::npos) << set.out;
  // Its text is broken into lines a terminal shows whole; commands and replies stay whole.
  std::istringstream lines(set.out);
  // A line passes when it is one of the kinds that must stay whole or has at most 80 bytes. The
  // kinds are commands, printf lines and replies, plus the method's summary, which is printed on
  // one line however long. rfind with position 0 tests only the start of the line.
  for (std::string line; std::getline(lines, line);) {
    const bool whole = line.find("webapi-host call ") != std::string::npos ||
                       line.find("curl -sS ") != std::string::npos ||
                       line.rfind("    printf ", 0) == 0 || line.rfind("    # ", 0) == 0 ||
                       line.find(described["set"]["summary"].asString()) != std::string::npos;
    EXPECT_TRUE(whole || line.size() <= 80) << line;
  }
  // The data of check has more than one possible shape, so the sketch must list alternatives, with
  // the permitted strings of TYPE spelled out.
  const Outcome check = Host({"describe", kApi, "check"});
  EXPECT_NE(check.out.find("    data: one of\n"
                           "            {TYPE: \"CREATE\" | \"DELETE\", hard: array of string}\n"),
            std::string::npos)
      << check.out;
}

// A reply that reaches no one is a failure of the host, not the module's success.
TEST(HostOutputTest, ExitsTwoWhenTheReplyCannotBeWritten) {
  const TempFolder folder;
  // Writing to /dev/full fails because the device reports no space, and >&- starts the host with
  // standard output closed. The get itself succeeds, so status 2 can come only from the failed
  // output. Standard error is not redirected and still carries the message.
  for (const char* redirect : {">/dev/full", ">&-"}) {
    const Outcome run =
        Host({"call", kApi, "get"}, {"OVS_SIM_STATE=" + folder.File("d.json")}, redirect);
    EXPECT_EQ(run.status, 2) << redirect;
    EXPECT_NE(run.err.find("cannot write the reply to standard output"), std::string::npos)
        << redirect << ": " << run.err;
  }
}

// A case gives the ways of choosing a file, often several at once, and the one file that must
// result.
struct StateFileCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<std::string> env;
  const char* chosen;  // {dir} stands for the test's folder everywhere
  friend void PrintTo(const StateFileCase& c, std::ostream* out) { *out << c.name; }
};

// Each test has a folder of its own in which all the candidate paths lie, so a file made in the
// wrong one of them shows up in StateFiles.
class HostStateFileTest : public ::testing::TestWithParam<StateFileCase> {
 protected:
  // The folder must exist beforehand: the host refuses a state file given by path when its folder
  // is missing, and the listing in StateFiles would throw.
  void SetUp() override { std::filesystem::create_directory(dir_); }
  // Only the first marker is replaced, so a text may hold at most one. With dir_ as /t/state,
  // "HOME={dir}/home" becomes "HOME=/t/state/home"; a text without the marker comes back
  // unchanged.
  std::string InFolder(std::string text) const {
    const std::string marker = "{dir}";
    const std::size_t at = text.find(marker);
    return at == std::string::npos ? text : text.replace(at, marker.size(), dir_);
  }
  std::vector<std::string> InFolder(const std::vector<std::string>& texts) const {
    std::vector<std::string> replaced;
    replaced.reserve(texts.size());
    for (const std::string& text : texts) replaced.push_back(InFolder(text));
    return replaced;
  }
  // The state files in the folder, without their lock files.
  std::vector<std::string> StateFiles() const {
    std::vector<std::string> files;
    // The search goes into subfolders because the defaults lie several levels down. The order of
    // the entries is unspecified, which does not matter as long as one file is expected.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file() && entry.path().extension() != ".lock")
        files.push_back(entry.path().string());
    }
    return files;
  }

  // folder_ must stay above dir_: members are initialised in the order of their declaration, and
  // dir_ is built from folder_.
  TempFolder folder_;
  std::string dir_ = folder_.File("state");
};

TEST_P(HostStateFileTest, CallUsesTheChosenFileAndStartsItWithANewDevice) {
  const StateFileCase& c = GetParam();
  std::vector<std::string> args = {"call"};
  // Options stand between the command and the API.
  for (const std::string& option : InFolder(c.options)) args.push_back(option);
  args.insert(args.end(), {kApi, "get"});
  const Outcome run = Host(args, InFolder(c.env));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string chosen = InFolder(c.chosen);
  // Comparing the whole list also shows that no state file was made in any other place the case
  // offers.
  EXPECT_EQ(StateFiles(), std::vector<std::string>{chosen});
  // Even get, which only reads, leaves a file behind. These two values belong to a new device: a
  // VLAN interface on eth0, and OVS not running.
  const Json::Value device = ovs_test::ParseJson(ReadFile(chosen));
  EXPECT_EQ(device["interfaces"]["eth0.10"]["lower"], "eth0");
  EXPECT_EQ(device["ovs_running"], false);
}

// The cases fix the order of choice: --state, then OVS_SIM_STATE, then XDG_STATE_HOME, then HOME.
// The first two name the file itself, the others a folder below which webapi-host/device.json is
// made. In the last case an empty variable counts as not set and a relative XDG_STATE_HOME is
// passed over, so HOME decides.
INSTANTIATE_TEST_SUITE_P(
    Choices, HostStateFileTest,
    ::testing::Values(
        StateFileCase{
            "Option", {"--state", "{dir}/given.json"}, {"HOME={dir}"}, "{dir}/given.json"},
        StateFileCase{"Variable", {}, {"OVS_SIM_STATE={dir}/set.json"}, "{dir}/set.json"},
        StateFileCase{"OptionBeforeVariable",
                      {"--state={dir}/given.json"},
                      {"OVS_SIM_STATE={dir}/set.json"},
                      "{dir}/given.json"},
        StateFileCase{"XdgStateHome",
                      {},
                      {"XDG_STATE_HOME={dir}/xdg", "HOME={dir}/home"},
                      "{dir}/xdg/webapi-host/device.json"},
        StateFileCase{
            "Home", {}, {"HOME={dir}/home"}, "{dir}/home/.local/state/webapi-host/device.json"},
        StateFileCase{"EmptyVariableAndRelativeXdgStateHomeAreIgnored",
                      {},
                      {"OVS_SIM_STATE=", "XDG_STATE_HOME=xdg", "HOME={dir}/home"},
                      "{dir}/home/.local/state/webapi-host/device.json"}),
    [](const ::testing::TestParamInfo<StateFileCase>& info) { return info.param.name; });

// The mask drops the file type from st_mode and keeps the permission, set-ID and sticky bits. If
// stat fails, the zeroed struct gives 0, which matches neither mode expected below.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Whatever the umask, the folders the host makes and the state file are its user's alone.
TEST(HostStateFolderTest, IsPrivateToItsOwnerWhateverTheUmask) {
  const TempFolder folder;
  // The host inherits the umask. With 0 nothing is masked, so the modes found are those the host
  // asked for itself; a usual umask could hide a mode that is too open.
  const mode_t before = umask(0);
  const Outcome run = Host({"call", kApi, "get"}, {"HOME=" + folder.File("home")});
  // Restored before the assertion, which would leave the test on failure and let later tests run
  // with umask 0.
  umask(before);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string state = folder.File("home/.local/state");
  // The home folder did not exist before the run either, so all four levels were made by the host
  // and each must be 0700.
  for (const std::string& made :
       {folder.File("home"), folder.File("home/.local"), state, state + "/webapi-host"}) {
    EXPECT_EQ(ModeOf(made), 0700u) << made;
  }
  EXPECT_EQ(ModeOf(state + "/webapi-host/device.json"), 0600u);
}

}  // namespace
}  // namespace host_test

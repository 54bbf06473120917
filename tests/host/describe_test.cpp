// What describe prints for a method, pasted into a shell: each example's commands give the reply
// shown, whatever its params and names hold, and nothing else runs; no control character of a
// description reaches the terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "ovs_test.h"
#include "sim/json.h"

namespace host_test {
namespace {

using ovs_test::ParseJson;

const char kEchoApi[] = "Test.Echo 'it's' $(x)";

// An example's commands as describe printed them, and the reply it showed.
struct Printed {
  std::string name;
  std::string commands;
  std::string reply;
};

// The examples (and invalid calls) of describe's text of one method.
std::vector<Printed> PrintedExamples(const std::string& text) {
  std::vector<Printed> examples;
  std::istringstream lines(text.substr(text.find("\nexamples")));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) == 0 && line.rfind("    ", 0) != 0) {
      examples.push_back({line.substr(2), "", ""});
    } else if (line.rfind("    # ", 0) == 0 && !examples.empty()) {
      examples.back().reply = line.substr(6);
    } else if (line.rfind("    ", 0) == 0 && !examples.empty()) {
      examples.back().commands += line.substr(4) + "\n";
    }
  }
  return examples;
}

// A folder where the printed commands run: webapi-host on PATH (through the emulator on the
// device build), and the temporary files, HOME and XDG_STATE_HOME inside it.
class Paste {
 public:
  Paste() {
    const std::string wrapper = folder_.File("bin/webapi-host");
    std::filesystem::create_directories(folder_.File("bin"));
    std::filesystem::create_directories(folder_.File("work"));
    WriteFile(wrapper, "#!/bin/sh\nexec " + HostProgram() + " \"$@\"\n");
    chmod(wrapper.c_str(), 0700);
  }
  Outcome Run(const std::string& commands) const {
    WriteFile(folder_.File("pasted.sh"), commands);
    return Shell("cd " + Quote(folder_.File("work")) +
                 " && env -i PATH=" + Quote(folder_.File("bin") + ":/usr/bin:/bin") +
                 " TMPDIR=" + Quote(folder_.File("work")) + " HOME=" + Quote(folder_.File("work")) +
                 " XDG_STATE_HOME=" + Quote(folder_.File("work/state")) + " sh " +
                 Quote(folder_.File("pasted.sh")));
  }
  // What the commands left in their folder besides the temporary folders of their states.
  std::vector<std::string> Left() const {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.File("work"))) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("tmp.", 0) != 0) left.push_back(name);
    }
    return left;
  }

 private:
  TempFolder folder_;
};

// Every example printed, run as pasted: its reply is the one shown.
void ExpectEachExampleGivesTheReplyShown(const std::string& text, std::size_t examples) {
  const std::vector<Printed> printed = PrintedExamples(text);
  EXPECT_EQ(printed.size(), examples) << text;
  const Paste paste;
  for (const Printed& example : printed) {
    SCOPED_TRACE(example.name + "\n" + example.commands);
    const Outcome run = paste.Run(example.commands);
    EXPECT_EQ(run.err.find("webapi-host:"), std::string::npos) << run.err;
    EXPECT_EQ(ParseJson(run.out), ParseJson(example.reply)) << run.out << run.err;
  }
  EXPECT_EQ(paste.Left(), std::vector<std::string>{});
}

// Bytes a terminal takes as the start of a sequence: C0 (but the newline), DEL and C1.
std::string ControlsIn(const std::string& text) {
  std::string found;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const bool c1 = byte == 0xc2 && at + 1 < text.size() &&
                    static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[at + 1]) <= 0x9f;
    if ((byte < 0x20 && byte != '\n') || byte == 0x7f || c1)
      found += "at " + std::to_string(at) + " ";
  }
  return found;
}

TEST(DescribePasteTest, EachExampleOfTheModulesMethodsGivesTheReplyShown) {
  const Json::Value methods = ParseJson(ReadFile(OVS_DESCRIPTION))["methods"];
  for (const std::string& method : methods.getMemberNames()) {
    SCOPED_TRACE(method);
    const Outcome described = Host({"describe", "KIVO.Core.Network.OVS", method});
    ASSERT_EQ(described.status, 0) << described.err;
    ExpectEachExampleGivesTheReplyShown(described.out, methods[method]["examples"].size() +
                                                           methods[method]["invalid_calls"].size());
  }
}

// Words that a shell or a terminal reads specially, each reaching the module as it is.
const char* const kTrickyWords[] = {
    "it's",
    "'; touch PWNED_BY_DESCRIBE; echo '",
    "$(touch PWNED_BY_SUBSTITUTION)",
    "`touch PWNED_BY_BACKQUOTES`",
    "\"double\" \\back\\ slash",
    "\x1b]0;title\x07 and \x1b[31mred",
    ("\xc2\x9b"
     "31m C1"),
    "a\nnewline and a\ttab",
    "bell\x07 delete\x7f",
};

Json::Value EchoDescription() {
  Json::Value words(Json::arrayValue);
  for (const char* word : kTrickyWords) words.append(word);
  Json::Value example(Json::objectValue);
  example["name"] = "tricky \x1b[2J words";
  example["params"]["words"] = words;
  example["reply"]["success"] = true;
  example["reply"]["data"]["words"] = words;
  Json::Value method = ParseJson(R"({
    "summary": "Answers the words \u001b]52;c;Y2xpcA==\u0007 given.",
    "description": "Answers its params' \"words\".\u009b2J",
    "params": {"type": "object", "properties": {"words": {"type": "array",
               "items": {"type": "string"}, "description": "words \u001b[5m to answer"}},
               "required": ["words"]},
    "result": {"type": "object"}, "errors": {}})");
  method["examples"].append(example);
  Json::Value doc(Json::objectValue);
  doc["api"] = kEchoApi;
  doc["summary"] = "echoes";
  doc["methods"]["echo"] = method;
  return doc;
}

TEST(DescribePasteTest, ParamsAndNamesThatAShellOrATerminalReadsSpeciallyArePrintedSafely) {
  const TempFolder folder;
  WriteFile(folder.File("echo.json"), sim::json::Compact(EchoDescription()));
  const std::vector<std::string> given = {"--module", OVS_ECHO_PATH, "--describe",
                                          folder.File("echo.json")};
  std::vector<std::string> args = {"describe"};
  args.insert(args.end(), given.begin(), given.end());
  const Outcome overview = Host(args);
  args.insert(args.end(), {kEchoApi, "echo"});
  const Outcome described = Host(args);
  ASSERT_EQ(described.status, 0) << described.err;
  for (const Outcome* printed : {&overview, &described}) {
    EXPECT_EQ(ControlsIn(printed->out), "") << printed->out;
  }
  EXPECT_NE(described.out.find("\\x1b]52;c;Y2xpcA==\\x07"), std::string::npos) << described.out;
  ExpectEachExampleGivesTheReplyShown(described.out, 1);
}

// Whether a method only reads is said as its description says it, for every method.
TEST(DescribeTextTest, SaysWhetherEachMethodOnlyReads) {
  const Json::Value methods = ParseJson(ReadFile(OVS_DESCRIPTION))["methods"];
  const struct {
    const char* method;
    const char* line;
  } cases[] = {
      {"get", "\nonly reads the device: yes\n"},
      {"list", "\nonly reads the device: yes\n"},
      {"check", "\nonly reads the device: yes\n"},
      {"set", "\nonly reads the device: no\n"},
  };
  ASSERT_EQ(methods.size(), std::size(cases));
  for (const auto& method : cases) {
    SCOPED_TRACE(method.method);
    const Outcome run = Host({"describe", "KIVO.Core.Network.OVS", method.method});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(method.line), std::string::npos) << run.out;
  }
}

TEST(DescribeJsonTest, GivesTheMethodsDescriptionWholeForScripts) {
  const Json::Value methods = ParseJson(ReadFile(OVS_DESCRIPTION))["methods"];
  const Outcome run = Host({"describe", "--json", "KIVO.Core.Network.OVS", "set"});
  ASSERT_EQ(run.status, 0) << run.err;
  Json::Value expected = methods["set"];
  expected["api"] = "KIVO.Core.Network.OVS";
  expected["method"] = "set";
  EXPECT_EQ(ParseJson(run.out), expected);
  EXPECT_EQ(ParseJson(Host({"describe", "--json"}).out)["apis"][0]["methods"], methods);
}

}  // namespace
}  // namespace host_test

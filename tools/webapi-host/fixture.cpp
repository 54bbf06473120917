/*
 * Makes calls, records them as fixtures and reads fixtures back. RunCall gathers a call's reply,
 * platform calls and log into a CallOutcome; FixtureFolder::Append writes a fixture as one line of
 * JSON, with its device state in a separate file named by the SHA-256 of its text, so that equal
 * states share one file. ParseFixture reverses this and needs the folder of states to find the one
 * a line names. A line holds either an outcome or how the call died. Member names are spelled out
 * on both sides, so FixtureLine and OutcomeMembers must change together with ParseFixture and
 * ParseOutcome.
 */
#include "fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "call.h"
#include "host_error.h"
#include "log_capture.h"
#include "reply.h"
#include "sha256.h"
#include "sim/faults.h"
#include "sim/faults_json.h"
#include "sim/json.h"
#include "state_location.h"

namespace host {
namespace {

std::string Ascii(const Json::Value& value) {
  return sim::json::Compact(value, sim::json::Text::kAscii);
}

std::string StringsJson(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) {
    if (out.size() > 1) out += ", ";
    sim::json::AppendQuoted(item, out, sim::json::Text::kAscii);
  }
  return out + "]";
}

std::vector<std::string> StringsOf(const Json::Value& array, const std::string& member) {
  if (!array.isArray()) throw HostError("the fixture's \"" + member + "\" is not an array");
  std::vector<std::string> items;
  for (const Json::Value& item : array) {
    if (!item.isString()) throw HostError("the fixture's \"" + member + "\" holds a non-string");
    items.push_back(item.asString());
  }
  return items;
}

std::string ReadWhole(const std::string& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // A failed open shows in the state of in. An empty file marks only bytes as failed, so it passes
  // and returns an empty string.
  if (!in) throw HostError("cannot read " + what + " " + path);
  return bytes.str();
}

// Writes text whole to path or not at all: a folder read while it is written never holds half
// a state.
void WriteWhole(const std::string& path, const std::string& text) {
  // The part file lies beside its target, so the rename stays within one file system and replaces
  // the target in one step. The inner block closes the file before that, and the flush brings out
  // write errors while they can still stop the rename.
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw HostError("cannot write " + part);
  }
  if (std::rename(part.c_str(), path.c_str()) != 0)
    throw HostError("cannot write " + path + ": " + std::strerror(errno));
}

// One write with O_APPEND, so that lines of calls that end together never mix.
void AppendLine(const std::string& path, const std::string& line) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const std::string text = line + "\n";
  // A write of fewer bytes than asked counts as a failure and is not continued, since a second
  // write could land after another call's line.
  const bool written =
      fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) close(fd);
  if (!written) throw HostError("cannot append to " + path + ": " + std::strerror(errno));
}

void CreateFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) throw HostError("cannot create " + path + ": " + error.message());
}

}  // namespace

ModuleFile DescribeModule(const std::string& path) {
  // Each path is read and hashed once in the process, and later calls get that first result even
  // if the file has changed. The lock is held during the hashing, so two threads do not both read
  // one module. When reading throws, nothing is stored and the next call tries again.
  static std::mutex mutex;
  static std::map<std::string, ModuleFile> described;
  const std::lock_guard<std::mutex> lock(mutex);
  const auto found = described.find(path);
  if (found != described.end()) return found->second;
  ModuleFile module{std::filesystem::path(path).filename().string(),
                    Sha256Hex(ReadWhole(path, "module"))};
  return described[path] = module;
}

std::shared_ptr<const sim::DeviceState> StateForCall() {
  // When this gives null, the committed state is fetched and wrapped in a new shared object, so
  // the caller gets a state either way.
  std::shared_ptr<const sim::DeviceState> state = sim::CommittedStateIfCurrent();
  return state ? state : std::make_shared<const sim::DeviceState>(sim::CommittedState());
}

CallOutcome RunCall(const KIVO::APITableEntry& row, Json::Value params, const std::string& module,
                    const Redactor& redact, std::shared_ptr<const sim::DeviceState> state,
                    sim::CallScope::Recording recording) {
  const sim::CallScope scope(std::move(state), recording);
  const LogCapture log;
  CallOutcome outcome;
  try {
    KIVO::APIResponse response;
    Invoke(row, std::move(params), module, response);
    outcome.reply = RenderReply(response.Reply());
  } catch (const HostError& e) {
    outcome.status = 500;
    outcome.reply = RenderHostError(redact(e.what()));
  }
  // Collected after the try, so a call that ended in a HostError still records the platform calls
  // and log lines made before it. Other exceptions pass through and leave no outcome.
  outcome.calls = sim::Encode(scope.Journal());
  outcome.log = log.Lines();
  return outcome;
}

Json::Value ActiveFaultsJson() { return sim::FaultsToJson(*sim::ActiveFaults()); }

std::string FixtureLine(const Fixture& fixture, const std::string& state_hash) {
  // The last brace in this piece closes "module" only; the object itself is closed by whichever
  // return is taken below.
  std::string line = R"({"api": )" + Ascii(fixture.api) + R"(, "method": )" +
                     Ascii(fixture.method) + R"(, "params": )" + Ascii(fixture.params) +
                     R"(, "faults": )" + Ascii(fixture.faults) + R"(, "state": )" +
                     Ascii(state_hash) + R"(, "module": {"file": )" + Ascii(fixture.module.file) +
                     R"(, "sha256": )" + Ascii(fixture.module.sha256) + "}";
  if (!fixture.outcome) return line + R"(, "died": )" + Ascii(fixture.died) + "}";
  return line + ", " + OutcomeMembers(*fixture.outcome) + "}";
}

// Members without braces around them, for the caller to set into an object of its own.
std::string OutcomeMembers(const CallOutcome& outcome) {
  // The reply is the host's own JSON text, kept as it was sent.
  return R"("status": )" + std::to_string(outcome.status) + R"(, "reply": )" + outcome.reply +
         R"(, "calls": )" + StringsJson(outcome.calls) + R"(, "log": )" + StringsJson(outcome.log);
}

CallOutcome ParseOutcome(const Json::Value& json) {
  CallOutcome outcome;
  if (!json["status"].isInt()) throw HostError("the fixture has no integer \"status\"");
  outcome.status = json["status"].asInt();
  const Json::Value& reply = json["reply"];
  if (!reply.isObject()) throw HostError("the fixture has no object \"reply\"");
  // A "message" inside "error" marks a reply of the host itself, as opposed to one of the API.
  // Either is rendered anew by the function RunCall uses for it, so the text has the host's form
  // whatever the spacing in the line.
  outcome.reply = reply["error"].isMember("message")
                      ? RenderHostError(reply["error"]["message"].asString())
                      : RenderReply(reply);
  outcome.calls = StringsOf(json["calls"], "calls");
  outcome.log = StringsOf(json["log"], "log");
  return outcome;
}

// wait_status must be that of a process that has ended, since whatever was not killed by a signal
// is read as an exit. Signal 11 on Linux gives "SIGSEGV", exit(3) gives "exit status 3";
// sigabbrev_np returns the name without "SIG", or null for a signal it has no name for.
std::string HowItDied(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    const char* name = sigabbrev_np(WTERMSIG(wait_status));
    return name != nullptr ? std::string("SIG") + name
                           : "signal " + std::to_string(WTERMSIG(wait_status));
  }
  return "exit status " + std::to_string(WEXITSTATUS(wait_status));
}

Json::Value ParseFixtureJson(const std::string& text) {
  try {
    return sim::json::Parse(text, sim::json::Writer::kHandEdited);
  } catch (const std::invalid_argument& e) {
    throw HostError(std::string("not a fixture: ") + e.what());
  }
}

Fixture ParseFixture(const std::string& line, const std::string& states) {
  const Json::Value json = ParseFixtureJson(line);
  for (const char* member : {"api", "method", "state"}) {
    if (!json[member].isString())
      throw HostError(std::string("the fixture has no string \"") + member + "\"");
  }
  Fixture fixture;
  fixture.api = json["api"].asString();
  fixture.method = json["method"].asString();
  // Without these members the fixture keeps the values it was constructed with.
  if (json.isMember("params")) fixture.params = json["params"];
  if (json.isMember("faults")) fixture.faults = json["faults"];
  fixture.state = ReadWhole(states + "/" + json["state"].asString() + ".json", "state");
  // A line without "module" yields two empty strings, as jsoncpp reads null as an empty string.
  fixture.module = {json["module"]["file"].asString(), json["module"]["sha256"].asString()};
  if (json.isMember("died")) {
    fixture.died = json["died"].asString();
  } else {
    fixture.outcome = ParseOutcome(json);
  }
  return fixture;
}

FixtureFolder::FixtureFolder(std::string path) : path_(std::move(path)) {
  // Creates the folder itself along with its states folder; ones that exist already are no error.
  CreateFolder(path_ + "/states");
}

// The caller must hold mutex_, which guards kept_. A file already there under this hash is taken
// to hold the same text and is not rewritten. The hash is noted only after the write, so a failed
// one is tried again.
void FixtureFolder::KeepState(const std::string& hash, const std::string& text) {
  if (kept_.count(hash) != 0) return;
  const std::string file = path_ + "/states/" + hash + ".json";
  if (!std::filesystem::exists(file)) WriteWhole(file, text);
  kept_.insert(hash);
}

std::string FixtureFolder::Append(const std::string& name, const Fixture& fixture) {
  // Hashed before the lock is taken, as it touches nothing shared and a large state takes time.
  const std::string hash = Sha256Hex(fixture.state);
  std::string file = path_ + "/" + name;
  const std::lock_guard<std::mutex> lock(mutex_);
  // The state goes first, so that whoever reads the line finds the state it names.
  KeepState(hash, fixture.state);
  AppendLine(file, FixtureLine(fixture, hash));
  return file;
}

std::string FixtureFolder::NewName(const std::string& prefix) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The stamp takes 15 characters and its terminator.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  const std::lock_guard<std::mutex> lock(mutex_);
  for (;;) {
    // The counter keeps names apart within one second, even though no file is created here; the
    // test below skips names left by earlier runs. A prefix p gives p-STAMP-N.jsonl.
    std::string name = prefix + "-" + stamp + "-" + std::to_string(++next_) + ".jsonl";
    if (!std::filesystem::exists(path_ + "/" + name)) return name;
  }
}

std::string DefaultFixtureFolder() { return StateFolder() + "/fixtures"; }

}  // namespace host

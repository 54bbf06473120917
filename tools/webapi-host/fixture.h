// A module call kept as a fixture: the state it saw, the call, the faults active for it, the
// module file that ran it, and its reply and trace, or how it died. A fixture file holds one
// call a JSON line; the states lie beside it in states/, one file each, named by the SHA-256 of
// their text, so that a state seen by many calls is kept once.
#pragma once

#include <json/value.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/webapi.h"
#include "route_table.h"
#include "sim/device.h"

namespace host {

// A module file as a fixture names it: its file name (never its folder) and the SHA-256 of its
// bytes, which tell a replay whether the same build runs it.
struct ModuleFile {
  std::string file;
  std::string sha256;
};
ModuleFile DescribeModule(const std::string& path);

// What a call answered, as POST /api sends it, and its trace as POST /api/trace gives it.
struct CallOutcome {
  int status = 200;                // 200: the module's reply; 500: the host's failure
  std::string reply;               // the body, without its newline
  std::vector<std::string> calls;  // the platform calls, encoded as the journal writes them
  std::vector<std::string> log;    // "PRIORITY: TEXT"
};

// The state a call starts on: the committed state, read from the file when it changed. Throws
// sim::StateError when the file cannot be used.
std::shared_ptr<const sim::DeviceState> StateForCall();

// Runs row's call on state, journaled when recording, its system-log lines kept; a failure of
// the host (an exception out of the module) is the outcome's 500, its message redacted.
CallOutcome RunCall(const KIVO::APITableEntry& row, Json::Value params, const std::string& module,
                    const Redactor& redact, std::shared_ptr<const sim::DeviceState> state,
                    sim::CallScope::Recording recording);

struct Fixture {
  std::string api;
  std::string method;
  Json::Value params{Json::objectValue};
  Json::Value faults{Json::objectValue};  // sim::FaultsToJson of the faults active
  std::string state;                      // the state file's text of the state the call saw
  ModuleFile module;
  std::optional<CallOutcome> outcome;  // none when the call never answered
  std::string died;  // then how: "SIGSEGV", "exit status 1", "timed out after 10 s"
};

// The faults active now, as a fixture holds them.
Json::Value ActiveFaultsJson();

// The fixture as its line (without the newline), its state named by hash.
std::string FixtureLine(const Fixture& fixture, const std::string& state_hash);

// The members of a fixture's line that hold outcome: "status", "reply", "calls", "log"; and
// back from the JSON object that holds them (throws HostError when one is missing).
std::string OutcomeMembers(const CallOutcome& outcome);
CallOutcome ParseOutcome(const Json::Value& json);

// A fixture's text as JSON, as a person may have edited it; throws HostError.
Json::Value ParseFixtureJson(const std::string& text);

// How a process ended, as waitpid gave it: "SIGSEGV", or "exit status 1".
std::string HowItDied(int wait_status);

// A fixture read from its line, with the state named by its hash read from states. Throws
// HostError saying what is wrong with it.
Fixture ParseFixture(const std::string& line, const std::string& states);

// A folder of fixture files with their states/, created when missing.
class FixtureFolder {
 public:
  explicit FixtureFolder(std::string path);
  const std::string& Path() const { return path_; }
  // Appends fixture as a line of the file called name in the folder, keeping its state unless
  // it is kept already; returns the file's path. From any thread.
  std::string Append(const std::string& name, const Fixture& fixture);
  // A name of a file not yet in the folder: PREFIX-YYYYMMDD-HHMMSS-N.jsonl, in UTC.
  std::string NewName(const std::string& prefix);

 private:
  void KeepState(const std::string& hash, const std::string& text);

  std::string path_;
  std::mutex mutex_;
  std::set<std::string> kept_;
  unsigned next_ = 0;
};

// The folder where serve keeps what no --record DIR takes (the fixtures of crashes and of the
// console's history): webapi-host/fixtures under $XDG_STATE_HOME or ~/.local/state.
std::string DefaultFixtureFolder();

}  // namespace host

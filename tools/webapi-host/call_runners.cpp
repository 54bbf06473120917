/*
 * Makes the two runners that can take the place of a direct call: one records each call, the other
 * runs it through Isolation and turns a crash or timeout into an answer. Both give OutcomeAnswer's
 * result for a call that completes. For one that does not, the isolated runner tries to save a
 * fixture and describes the death in JSON, whether or not the saving worked.
 */
#include "call_runners.h"

#include <unistd.h>

#include <utility>

#include "console_routes.h"
#include "host_error.h"
#include "record.h"
#include "sim/json.h"

namespace host {
namespace {

// The host's failure with what the console and a client need to tell a crash of the module
// from a failure of the host: the module's file, the call, how its process ended and the
// fixture's path (or why none was saved).
std::string DeathText(const Fixture& fixture, const Isolation::Result& result,
                      const std::string& saved, const std::string& unsaved) {
  const std::string call = fixture.api + "." + fixture.method;
  Json::Value error(Json::objectValue);
  error["message"] =
      (result.timed_out
           ? call + " ran past the call timeout and its process was killed"
           : "module " + fixture.module.file + " crashed (" + result.died + ") in " + call) +
      (saved.empty() ? "; no fixture saved: " + unsaved
                     : "; replay it: webapi-host replay " + saved);
  error["module"] = fixture.module.file;
  error["method"] = call;
  // The key tells the two endings apart, so a client need not read the message.
  error[result.timed_out ? "timeout" : "signal"] = result.died;
  if (!saved.empty()) error["fixture"] = saved;
  Json::Value body(Json::objectValue);
  body["success"] = false;
  body["error"] = error;
  return sim::json::Compact(body, sim::json::Text::kAscii);
}

// The lines the child's call logged, into serve's log as the module's lines of a call run here
// are.
void CopyLines(const CallOutcome& outcome, AccessLog& log) {
  // A line "x[12]: ready" copied in process 7 becomes "webapi-host[7]: ready", with a newline
  // added only if it has none.
  const std::string ident = "webapi-host[" + std::to_string(getpid()) + "]: ";
  for (const std::string& line : outcome.log) {
    const std::string text = line.substr(line.find(": ") + 2);
    log.Message(ident + text + (!text.empty() && text.back() == '\n' ? "" : "\n"));
  }
}

}  // namespace

// The runner holds references, so the catalog, folder and redactor must outlive it.
CallRunner RecordingRunner(const Catalog& catalog, FixtureFolder& folder, const Redactor& redact) {
  return [&catalog, &folder, &redact](const KIVO::APITableEntry& row, Json::Value params,
                                      bool traced) {
    try {
      return OutcomeAnswer(RecordCall(folder, catalog, row, std::move(params), redact), traced);
    } catch (const HostError& e) {
      return Failure(500, redact(e.what()));
    }
  };
}

CallRunner IsolatedRunner(const Catalog& catalog, Isolation& isolation, AccessLog& log,
                          FixtureFolder* recording, const CrashFolder& crashes) {
  return [&catalog, &isolation, &log, recording, crashes](const KIVO::APITableEntry& row,
                                                          const Json::Value& params, bool traced) {
    // Built before the run, so that a call whose process dies can still be saved; the state is
    // filled in from the result.
    Fixture fixture = CallFixture(catalog, row, params);
    Isolation::Result result;
    try {
      result = isolation.Run(row, params, traced || recording != nullptr);
    } catch (const HostError& e) {
      return Failure(500, e.what());
    }
    fixture.state = std::move(result.state);
    // An outcome means the call ran to its end; past this block the process died or was killed.
    if (result.outcome) {
      CopyLines(*result.outcome, log);
      fixture.outcome = std::move(result.outcome);
      if (recording != nullptr) recording->Append(kRecordingFile, fixture);
      return OutcomeAnswer(*fixture.outcome, traced);
    }
    fixture.died = result.died;
    std::string saved;
    // Starts as the reason the folder cannot be used and is replaced if saving fails; DeathText
    // reads it only when saved is empty.
    std::string unsaved = crashes.unusable;
    try {
      if (crashes.folder != nullptr) {
        FixtureFolder& folder = *crashes.folder;
        saved = folder.Append(folder.NewName(result.timed_out ? "timeout" : "crash"), fixture);
      }
    } catch (const HostError& e) {
      unsaved = e.what();
    }
    // A timeout answers 504 and a crash 502, apart from the 500 of a host failure above.
    const int status = result.timed_out ? 504 : 502;
    const std::string body = DeathText(fixture, result, saved, unsaved);
    return traced ? HttpAnswer{status, TraceText(body, {}, {}), "application/json", {}}
                  : JsonAnswer(status, body);
  };
}

}  // namespace host

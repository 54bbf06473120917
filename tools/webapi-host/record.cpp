/*
 * Runs a call, keeps it as a fixture and turns its outcome into an HTTP answer. RecordCall fills
 * the fixture step by step, first the call with its active faults, then the device state, then the
 * outcome, and appends it once it is complete.
 */
#include "record.h"

#include <memory>
#include <utility>

#include "console_routes.h"
#include "reply.h"

namespace host {

Fixture CallFixture(const Catalog& catalog, const KIVO::APITableEntry& row,
                    const Json::Value& params) {
  Fixture fixture;
  fixture.api = row.api;
  fixture.method = row.method;
  fixture.params = params;
  fixture.faults = ActiveFaultsJson();
  fixture.module = DescribeModule(catalog.ModuleOf(row));
  return fixture;
}

CallOutcome RecordCall(FixtureFolder& folder, const Catalog& catalog,
                       const KIVO::APITableEntry& row, Json::Value params, const Redactor& redact) {
  Fixture fixture = CallFixture(catalog, row, params);
  std::shared_ptr<const sim::DeviceState> state;
  try {
    state = StateForCall();
  } catch (const sim::StateError& e) {
    return {500, RenderHostError(redact(e.what())), {}, {}};
  }
  // Has to come before RunCall, which takes the state over: the fixture needs the device as it was
  // when the call began.
  fixture.state = sim::StateFileText(*state);
  fixture.outcome = RunCall(row, std::move(params), catalog.ModuleOf(row), redact, std::move(state),
                            sim::CallScope::kRecorded);
  folder.Append(kRecordingFile, fixture);
  return *fixture.outcome;
}

HttpAnswer OutcomeAnswer(const CallOutcome& outcome, bool traced) {
  if (traced) {
    return {outcome.status,
            TraceText(outcome.reply, outcome.calls, outcome.log),
            "application/json",
            {}};
  }
  return JsonAnswer(outcome.status, outcome.reply);
}

}  // namespace host

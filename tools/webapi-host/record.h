// Calls recorded as fixtures (fixture.h): call --record and serve --record.
#pragma once

#include <json/value.h>

#include <string>

#include "catalog.h"
#include "fixture.h"
#include "route_table.h"

namespace host {

// The file of a folder that a recording appends its calls to.
constexpr char kRecordingFile[] = "calls.jsonl";

// The fixture of row's call as far as the call goes: what was called, with which faults, by
// which module file.
Fixture CallFixture(const Catalog& catalog, const KIVO::APITableEntry& row,
                    const Json::Value& params);

// Runs row's call as the trace route does and appends its fixture to the folder's recording.
// A state file that cannot be used is the outcome's 500, and nothing is recorded.
CallOutcome RecordCall(FixtureFolder& folder, const Catalog& catalog,
                       const KIVO::APITableEntry& row, Json::Value params, const Redactor& redact);

// What POST /api answers for outcome, or with traced what POST /api/trace answers.
HttpAnswer OutcomeAnswer(const CallOutcome& outcome, bool traced);

}  // namespace host

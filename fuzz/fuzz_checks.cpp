/*
 * Runs a handler from the module's table in-process and aborts when its answer breaks an
 * invariant. A fuzz target passes what CallMethod returns to CheckAnswer; both report through
 * Require, whose abort libFuzzer records as a crash with the input that caused it.
 */
#include "fuzz_checks.h"

#include <cstdio>
#include <cstdlib>

#include "call_request.h"
#include "host_error.h"
#include "reply.h"
#include "reply_log.h"
#include "sim/device.h"
#include "sim/faults.h"
#include "sim/table.h"

namespace fuzz {

void Require(bool holds, const std::string& what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

KIVO::APIResponse CallMethod(const std::string& method, const Json::Value& params) {
  const KIVO::APITableEntry* row = sim::FindRow(GetAPITable(), "KIVO.Core.Network.OVS", method);
  Require(row != nullptr, "no row for " + method);
  KIVO::APIResponse response;
  sim::CallEntry(row->handler, params, &response);
  // An unanswered call has no reply to record; CheckAnswer is what rejects it.
  if (response.Answers() > 0) reply_log::Record(row->api, method, response.Reply());
  return response;
}

void CheckAnswer(const KIVO::APIResponse& response) {
  Require(response.Answers() == 1, "answered " + std::to_string(response.Answers()) + " times");
  Require(sim::LiveLists() == 0, std::to_string(sim::LiveLists()) + " string lists not freed");
  // Bytes that are not UTF-8 cannot survive as JSON text, so the rendered reply is held to
  // parse and to keep the outcome, not to reproduce every string.
  const Json::Value& reply = response.Reply();
  const std::string rendered = host::RenderReply(reply);
  Json::Value parsed;
  try {
    parsed = host::ParseObject(rendered, "the reply");
  } catch (const host::HostError& e) {
    // Require aborts here, so parsed is always filled in below.
    Require(false, "reply is not JSON: " + rendered + ": " + e.what());
  }
  // Where a reply has no error, both codes read as null and compare equal.
  Require(
      parsed["success"] == reply["success"] && parsed["error"]["code"] == reply["error"]["code"],
      "reply renders another outcome: " + rendered);
}

}  // namespace fuzz

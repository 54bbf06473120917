/*
 * Turns a history of calls, posted by the console as JSON, into fixtures saved under one new name.
 * Every call is converted before anything is written, so a call that throws on the way leaves no
 * partial fixture behind. Errors in the request are answered 400, those of the folder 500.
 */
#include "console_fixtures.h"

#include <vector>

#include "call_request.h"
#include "host_error.h"
#include "record.h"
#include "reply.h"
#include "sim/device.h"
#include "sim/json.h"

namespace host {
namespace {

// Drops items that are not strings; a missing array gives an empty list.
std::vector<std::string> Strings(const Json::Value& array) {
  std::vector<std::string> items;
  for (const Json::Value& item : array) {
    if (item.isString()) items.push_back(item.asString());
  }
  return items;
}

// The fixture of a call of the history, or nullopt when it cannot be one.
std::optional<Fixture> HistoryFixture(const Catalog& catalog, const Json::Value& call) {
  const int status = call["status"].asInt();
  // Without the state it saw and a reply object, or with a status such as 502, a call is skipped
  // and not refused.
  if (!call["state"].isObject() || !call["reply"].isObject() || (status != 200 && status != 500))
    return std::nullopt;
  // Throws HostError for a call the catalog does not serve, which refuses the whole request.
  const KIVO::APITableEntry& row = catalog.Find(call["api"].asString(), call["method"].asString());
  Fixture fixture = CallFixture(
      catalog, row, call["params"].isObject() ? call["params"] : Json::Value(Json::objectValue));
  // Parsing and writing the state again checks it, a bad one throwing StateError, and gives it the
  // state file's own form.
  fixture.state = sim::StateFileText(sim::ParseState(sim::json::Compact(call["state"])));
  const Json::Value& reply = call["reply"];
  // The reply's text is rendered anew from its JSON: whole for 200, from the error message alone
  // for 500.
  fixture.outcome = CallOutcome{
      status,
      status == 200 ? RenderReply(reply) : RenderHostError(reply["error"]["message"].asString()),
      Strings(call["calls"]), Strings(call["log"])};
  return fixture;
}

}  // namespace

HttpAnswer SaveConsoleFixtures(const ConsoleSaves& saves, const std::string& body) {
  if (saves.folder == nullptr) return Failure(500, "no folder for fixtures: " + saves.unusable);
  std::vector<Fixture> fixtures;
  int skipped = 0;
  try {
    const Json::Value request = ParseObject(body, "the request body");
    if (!request["calls"].isArray()) throw HostError("the request body needs \"calls\", an array");
    for (const Json::Value& call : request["calls"]) {
      std::optional<Fixture> fixture = HistoryFixture(saves.catalog, call);
      if (fixture) {
        fixtures.push_back(std::move(*fixture));
      } else {
        ++skipped;
      }
    }
  } catch (const HostError& e) {
    return Failure(400, e.what());
  } catch (const sim::StateError& e) {
    return Failure(400, e.what());
  }
  // Checked before a name is taken, so path is always set by the loop below.
  if (fixtures.empty()) return Failure(400, "no call of the history can be a fixture");
  std::string path;
  try {
    const std::string name = saves.folder->NewName("console");
    for (const Fixture& fixture : fixtures) path = saves.folder->Append(name, fixture);
  } catch (const HostError& e) {
    return Failure(500, e.what());
  }
  Json::Value answer(Json::objectValue);
  answer["fixture"] = path;
  answer["saved"] = static_cast<int>(fixtures.size());
  // Of five calls with two at status 502, saved is 3 and skipped 2.
  answer["skipped"] = skipped;
  return JsonAnswer(200, sim::json::Compact(answer, sim::json::Text::kAscii));
}

}  // namespace host

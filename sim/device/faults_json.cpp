/*
 * Translates faults to and from a JSON object in which an absent member stands for its default
 * value. Reading starts from default faults and passes each member to the setter registered under
 * its name; the setter checks the type and stores the value. Writing compares with default faults
 * and emits only what differs. The member names are spelled out separately in the setter table and
 * in FaultsToJson, so a new fault has to be added to both to survive a round trip.
 */
#include "sim/faults_json.h"

#include <array>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace sim {
namespace {

// Used in both directions, so an action added here can be both read and written; one missing here
// is left out of the JSON and refused on reading.
const std::array<std::pair<ListAction, const char*>, 3> kListActions = {{
    {ListAction::kFill, "fill"},
    {ListAction::kReplace, "replace"},
    {ListAction::kNull, "null"},
}};

Json::Value ResultsJson(const std::map<std::string, int>& results) {
  Json::Value json(Json::objectValue);
  for (const auto& [name, result] : results) json[name] = result;
  return json;
}

// Returned rather than thrown, so that the throw stands in the caller and ListActionOf can visibly
// end without a return value.
std::invalid_argument WrongType(const std::string& member, const char* wanted) {
  return std::invalid_argument("faults: \"" + member + "\" must be " + wanted);
}

// The check comes first because asInt also converts other types, such as true to 1. A real number
// without a fraction, such as 3.0, passes; 3.5 does not.
int IntOf(const Json::Value& value, const std::string& member) {
  if (!value.isInt()) throw WrongType(member, "a 32-bit integer");
  return value.asInt();
}

std::map<std::string, int> ResultsOf(const Json::Value& value, const std::string& member) {
  if (!value.isObject()) throw WrongType(member, "an object of integers");
  std::map<std::string, int> results;
  // The key is joined to the member for the message: a string under "eth0" in master_results is
  // reported as "master_results.eth0".
  for (auto entry = value.begin(); entry != value.end(); ++entry)
    results[entry.name()] = IntOf(*entry, member + "." + entry.name());
  return results;
}

bool BoolOf(const Json::Value& value, const std::string& member) {
  if (!value.isBool()) throw WrongType(member, "true or false");
  return value.asBool();
}

ListAction ListActionOf(const Json::Value& value, const std::string& member) {
  // The match is exact, case included; a value that is not a string matches no row and ends at the
  // throw.
  for (const auto& [action, name] : kListActions) {
    if (value.isString() && value.asString() == name) return action;
  }
  throw WrongType(member, "\"fill\", \"replace\" or \"null\"");
}

using Setter = std::function<void(Faults&, const Json::Value&, const std::string&)>;

const std::map<std::string, Setter>& Setters() {
  // Built once, on the first call, and shared by later ones. Each setter is given the member's
  // name as well, so that its error can say which member was wrong.
  static const std::map<std::string, Setter> setters = {
      {"register_result", [](Faults& f, const Json::Value& v,
                             const std::string& m) { f.register_result = IntOf(v, m); }},
      {"get_all_register_result",
       [](Faults& f, const Json::Value& v, const std::string& m) {
         f.get_all_register_result = IntOf(v, m);
       }},
      {"master_results", [](Faults& f, const Json::Value& v,
                            const std::string& m) { f.master_results = ResultsOf(v, m); }},
      {"vlan_results", [](Faults& f, const Json::Value& v,
                          const std::string& m) { f.vlan_results = ResultsOf(v, m); }},
      {"feasibility_result", [](Faults& f, const Json::Value& v,
                                const std::string& m) { f.feasibility_result = IntOf(v, m); }},
      {"list_action", [](Faults& f, const Json::Value& v,
                         const std::string& m) { f.list_action = ListActionOf(v, m); }},
      {"forced_count",
       [](Faults& f, const Json::Value& v, const std::string& m) { f.forced_count = IntOf(v, m); }},
      {"throw_in",
       [](Faults& f, const Json::Value& v, const std::string& m) {
         if (!v.isString()) throw WrongType(m, "a string");
         f.throw_in = v.asString();
       }},
      {"fail_allocations", [](Faults& f, const Json::Value& v,
                              const std::string& m) { f.fail_allocations = BoolOf(v, m); }},
      {"no_file_watch", [](Faults& f, const Json::Value& v,
                           const std::string& m) { f.no_file_watch = BoolOf(v, m); }},
      {"lock_wait_limit_ms",
       [](Faults& f, const Json::Value& v, const std::string& m) {
         f.lock_wait_limit = std::chrono::milliseconds(IntOf(v, m));
       }},
  };
  return setters;
}

}  // namespace

Json::Value FaultsToJson(const Faults& faults) {
  const Faults fresh;
  Json::Value json(Json::objectValue);
  if (faults.register_result != fresh.register_result)
    json["register_result"] = faults.register_result;
  if (faults.get_all_register_result != fresh.get_all_register_result)
    json["get_all_register_result"] = faults.get_all_register_result;
  if (!faults.master_results.empty()) json["master_results"] = ResultsJson(faults.master_results);
  if (!faults.vlan_results.empty()) json["vlan_results"] = ResultsJson(faults.vlan_results);
  if (faults.feasibility_result != fresh.feasibility_result)
    json["feasibility_result"] = faults.feasibility_result;
  if (faults.list_action != fresh.list_action) {
    // The pairs hold the action first, so the name is found by a search over the few rows.
    for (const auto& [action, name] : kListActions) {
      if (action == faults.list_action) json["list_action"] = name;
    }
  }
  // Tested for presence, not for value: a forced count of 0 is written too, as it differs from no
  // forced count.
  if (faults.forced_count) json["forced_count"] = *faults.forced_count;
  if (!faults.throw_in.empty()) json["throw_in"] = faults.throw_in;
  if (faults.fail_allocations) json["fail_allocations"] = true;
  if (faults.no_file_watch) json["no_file_watch"] = true;
  if (faults.lock_wait_limit)
    json["lock_wait_limit_ms"] = static_cast<int>(faults.lock_wait_limit->count());
  return json;
}

Faults FaultsFromJson(const Json::Value& json) {
  if (!json.isObject()) throw std::invalid_argument("faults must be a JSON object");
  Faults faults;
  for (auto member = json.begin(); member != json.end(); ++member) {
    const auto setter = Setters().find(member.name());
    // An unknown name is an error rather than ignored, so a misspelled fault cannot pass for one
    // that was injected.
    if (setter == Setters().end())
      throw std::invalid_argument("faults: unknown member \"" + member.name() + "\"");
    // A setter that throws ends the whole read: the faults filled so far are local and go with it,
    // so the caller gets either all members or none.
    setter->second(faults, *member, member.name());
  }
  return faults;
}

}  // namespace sim

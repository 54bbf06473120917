// The faults as a fixture holds them: only what differs from a fresh device's, and back.
#include "sim/faults_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "sim/json.h"

namespace {

// Checks that sim::Faults turns into JSON and back without loss. Each row of the first table
// changes a default-constructed Faults through a lambda and gives the exact compact text expected;
// that text is read back and written again, so one literal checks both directions. The second
// table feeds texts that must be refused and looks for the offending member in the exception's
// message.
struct FaultsCase {
  std::function<void(sim::Faults&)> set;
  const char* json;
};

// Each member alone, then several: its JSON, and the same faults read back from it.
TEST(FaultsJsonTest, EachMemberSetIsWrittenAloneAndReadBack) {
  const FaultsCase cases[] = {
      {[](sim::Faults&) {}, "{}"},
      {[](sim::Faults& f) { f.register_result = -1; }, R"({"register_result": -1})"},
      {[](sim::Faults& f) { f.get_all_register_result = 3; }, R"({"get_all_register_result": 3})"},
      {[](sim::Faults& f) {
         // A zero inside the map is still written: br0 keeps its 0 beside eth0's 1.
         f.master_results = {{"br0", 0}, {"eth0", 1}};
       },
       R"({"master_results": {"br0": 0, "eth0": 1}})"},
      {[](sim::Faults& f) {
         f.vlan_results = {{"eth0.10", -2}};
       },
       R"({"vlan_results": {"eth0.10": -2}})"},
      {[](sim::Faults& f) { f.feasibility_result = 7; }, R"({"feasibility_result": 7})"},
      {[](sim::Faults& f) { f.list_action = sim::ListAction::kReplace; },
       R"({"list_action": "replace"})"},
      {[](sim::Faults& f) { f.list_action = sim::ListAction::kNull; },
       R"({"list_action": "null"})"},
      {[](sim::Faults& f) { f.forced_count = 0; }, R"({"forced_count": 0})"},
      {[](sim::Faults& f) { f.throw_in = "VANTNetVlanGet"; }, R"({"throw_in": "VANTNetVlanGet"})"},
      {[](sim::Faults& f) { f.fail_allocations = true; }, R"({"fail_allocations": true})"},
      {[](sim::Faults& f) { f.no_file_watch = true; }, R"({"no_file_watch": true})"},
      {[](sim::Faults& f) { f.lock_wait_limit = std::chrono::milliseconds(50); },
       R"({"lock_wait_limit_ms": 50})"},
      {[](sim::Faults& f) {
         // The text has register_result first because a Json::Value object keeps its members
         // sorted by name, not in the order they were set.
         f.register_result = 1;
         f.throw_in = "Register";
       },
       R"({"register_result": 1, "throw_in": "Register"})"},
  };
  for (const FaultsCase& c : cases) {
    sim::Faults faults;
    c.set(faults);
    const Json::Value json = sim::FaultsToJson(faults);
    EXPECT_EQ(sim::json::Compact(json), c.json);
    // Faults are compared through their text, which sees only what FaultsToJson writes; a member
    // it dropped would already fail the literal check above.
    EXPECT_EQ(sim::json::Compact(sim::FaultsToJson(sim::FaultsFromJson(json))), c.json);
  }
}

TEST(FaultsJsonTest, AnUnknownMemberOrAWrongTypeIsRefusedByName) {
  // A nested fault is named by its path, as in master_results.br0. The top-level array has no
  // member to name, so its message need only contain "object".
  const std::pair<const char*, const char*> cases[] = {
      {R"({"register_reslt": 1})", "register_reslt"},
      {R"({"register_result": "1"})", "register_result"},
      {R"({"master_results": {"br0": true}})", "master_results.br0"},
      {R"({"list_action": "drop"})", "list_action"},
      {R"({"no_file_watch": 1})", "no_file_watch"},
      {"[]", "object"},
  };
  for (const auto& [text, named] : cases) {
    try {
      // Parse throws std::invalid_argument too, so a row must be valid JSON for its refusal to
      // come from FaultsFromJson.
      sim::FaultsFromJson(sim::json::Parse(text, sim::json::Writer::kClient));
      ADD_FAILURE() << text << " was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
    }
  }
}

}  // namespace

// The journal lines that the tests expect, one builder a platform call, written out from the
// journal's format rather than taken from the simulation's own encoding.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovs_test {

// "enable" as the module fetches it; found is "true", "false", "invalid" or "absent".
std::string FetchEnable(const std::string& found);
// "if_list" as the module fetches it; found is "set", "invalid" or "absent".
std::string FetchIfList(const std::string& found);
std::string MasterLookup(const std::string& ifname, int result = 0);
// A VLAN lookup; lower, when given, is the name the filled record holds.
std::string VlanLookup(const std::string& ifname, int result = 0,
                       const std::optional<std::string>& lower = std::nullopt);
using Modes = std::vector<std::pair<std::string, std::string>>;  // in the map's order
std::string Register(const std::string& name, const Modes& modes, int result = 0);
std::string UnRegister(const std::string& name, const Modes& modes, int result = 0);
std::string RunningQuery(int result);
std::string RegistryQuery(int result, const std::vector<std::string>& names);
std::string ListAlloc(int capacity, bool allocated = true);
// A feasibility query; entries is nullopt when the library handed back no list, and an entry
// "null" stands for a null entry.
std::string FeasibilityQuery(int item, int type, int result,
                             const std::optional<std::vector<std::string>>& entries);
std::string ListGet(int index, const std::string& entry);
std::string ListFree();
std::string Success(const std::string& data = "null");
std::string Error(int code, const std::string& data = "null");

using Lines = std::vector<std::string>;
// The journal parts joined in order.
Lines Joined(const std::vector<Lines>& parts);

}  // namespace ovs_test

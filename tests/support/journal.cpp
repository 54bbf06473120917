/*
 * Builds the expected text of journal entries, so that a test can compare whole vectors of lines.
 * Each builder formats its own arguments and result and hands them to one function that sets the
 * punctuation round them. Names are quoted and lists and maps rendered before that step. No state
 * is kept, so the order of calls matters only in the vector the test puts together.
 */
#include "journal.h"

namespace ovs_test {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// An empty result drops the " = " as well: a freed list reads VANTCSzListFree(), while a stopped
// service reads IsOVSRunning() = 0.
std::string Line(const std::string& function, const std::string& args, const std::string& result) {
  return function + "(" + args + ")" + (result.empty() ? "" : " = " + result);
}

// Keeps the order of the given pairs and does not sort them, so the caller has to list them as the
// journal will.
std::string MapText(const Modes& modes) {
  std::string text = "{";
  for (const auto& [ifname, mode] : modes) {
    // A size above 1 means an entry already follows the opening brace, so the comma goes only
    // between entries.
    if (text.size() > 1) text += ", ";
    text += Quoted(ifname) + ": " + Quoted(mode);
  }
  return text + "}";
}

// The item "null" stays bare even when quoted is set: {"null", "after"} gives [null, "after"].
std::string ListText(const std::vector<std::string>& items, bool quoted) {
  std::string text = "[";
  for (const std::string& item : items) {
    if (text.size() > 1) text += ", ";
    text += quoted && item != "null" ? Quoted(item) : item;
  }
  return text + "]";
}

}  // namespace

std::string FetchEnable(const std::string& found) {
  return Line("GetAndCheckBool", "\"enable\", 0", found);
}

std::string FetchIfList(const std::string& found) {
  return Line("GetAndCheckArray", "\"if_list\", 1", found);
}

std::string MasterLookup(const std::string& ifname, int result) {
  return Line("VANTNetOVSIfIsMaster", Quoted(ifname), std::to_string(result));
}

std::string VlanLookup(const std::string& ifname, int result,
                       const std::optional<std::string>& lower) {
  // With lower given, eth0.10 reads VANTNetVlanGet("eth0.10") = 0, lower "eth0"; without it the
  // line ends at the 0.
  return Line("VANTNetVlanGet", Quoted(ifname),
              std::to_string(result) + (lower ? ", lower " + Quoted(*lower) : ""));
}

std::string Register(const std::string& name, const Modes& modes, int result) {
  return Line("Register", Quoted(name) + ", " + MapText(modes), std::to_string(result));
}

std::string UnRegister(const std::string& name, const Modes& modes, int result) {
  return Line("UnRegister", Quoted(name) + ", " + MapText(modes), std::to_string(result));
}

std::string RunningQuery(int result) { return Line("IsOVSRunning", "", std::to_string(result)); }

std::string RegistryQuery(int result, const std::vector<std::string>& names) {
  return Line("GetAllRegister", "", std::to_string(result) + ", " + ListText(names, true));
}

std::string ListAlloc(int capacity, bool allocated) {
  return Line("VANTCSzListAlloc", std::to_string(capacity), allocated ? "list" : "null");
}

std::string FeasibilityQuery(int item, int type, int result,
                             const std::optional<std::vector<std::string>>& entries) {
  // An empty list and a missing one read differently: "[]" for the first, "no list" for the
  // second.
  return Line("KIVOFeasibilityCheck", std::to_string(item) + ", " + std::to_string(type),
              std::to_string(result) + ", " + (entries ? ListText(*entries, true) : "no list"));
}

std::string ListGet(int index, const std::string& entry) {
  return Line("VANTCSzListGet", std::to_string(index), entry == "null" ? entry : Quoted(entry));
}

std::string ListFree() { return Line("VANTCSzListFree", "", ""); }

std::string Success(const std::string& data) { return Line("SetSuccess", data, ""); }

std::string Error(int code, const std::string& data) {
  return Line("SetError", std::to_string(code) + ", " + data, "");
}

Lines Joined(const std::vector<Lines>& parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace ovs_test

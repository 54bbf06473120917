/*
 * Renders journal entries as call-like lines, and names and interface modes as JSON text, with
 * json::AppendQuoted doing the escaping.
 */
#include "sim/json.h"
#include "sim/stand_in.h"

namespace sim {

std::string Encode(const JournalEntry& entry) {
  std::string text = entry.function + "(" + entry.args + ")";
  // An empty result drops the equals sign too: f(x) rather than f(x) = with nothing after it.
  if (!entry.result.empty()) text += " = " + entry.result;
  return text;
}

std::vector<std::string> Encode(const std::vector<JournalEntry>& journal) {
  std::vector<std::string> lines;
  lines.reserve(journal.size());
  for (const JournalEntry& entry : journal) lines.push_back(Encode(entry));
  return lines;
}

std::string QuoteNames(const std::set<std::string>& names) {
  std::string text = "[";
  for (const std::string& name : names) {
    // Any name, even an empty one, adds at least its two quotes, so size 1 means only the bracket.
    if (text.size() > 1) text += ", ";
    json::AppendQuoted(name, text);
  }
  return text + "]";
}

std::string QuoteInterfaces(const Interfaces& interfaces) {
  std::string text = "{";
  for (const auto& [ifname, mode] : interfaces) {
    // No pairs give {}.
    if (text.size() > 1) text += ", ";
    json::AppendQuoted(ifname, text);
    text += ": ";
    json::AppendQuoted(mode, text);
  }
  return text + "}";
}

}  // namespace sim

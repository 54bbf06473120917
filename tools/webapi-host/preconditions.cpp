/*
 * Decides whether a request may replace a resource by holding its If-Match and If-None-Match
 * fields to the current tag. Preconditions parses the fields with ParseTagList before it compares
 * anything, so a malformed one gives 400 and not 412; If-Match is then judged ahead of
 * If-None-Match. Without a refusal, the tags returned bind the later commit.
 */
#include "preconditions.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace host {
namespace {

bool Holds(const std::vector<std::string>& tags, const std::string& tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

Replacement Refused(HttpAnswer answer) { return {std::move(answer), std::nullopt}; }

const char kChanged[] = "the device changed since it was read";

}  // namespace

std::optional<TagList> ParseTagList(const std::string& value) {
  TagList list;
  bool star = false;
  bool other = false;
  std::size_t at = 0;
  const auto skip = [&](const char* characters) {
    // find_first_not_of gives npos at the end of the text; min turns that into size(), which ends
    // the loop.
    at = std::min(value.find_first_not_of(characters, at), value.size());
  };
  for (skip(" \t,"); at < value.size(); skip(" \t,")) {
    if (value.compare(at, 1, "*") == 0) {
      star = true;
      ++at;
      continue;
    }
    other = true;
    // The prefix only picks the list: W/"a", "b" puts a into weak and b into strong.
    const bool weak = value.compare(at, 2, "W/") == 0;
    if (weak) at += 2;
    // The search runs from quote to quote, so a comma inside a tag does not split it.
    const std::size_t end =
        value.compare(at, 1, "\"") == 0 ? value.find('"', at + 1) : std::string::npos;
    if (end == std::string::npos) break;  // not an entity tag: nothing more matches
    (weak ? list.weak : list.strong).push_back(value.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  if (star && other) return std::nullopt;
  list.any = star;
  return list;
}

Replacement Preconditions(const RouteRequest& request, const std::string& current) {
  std::optional<TagList> match;
  std::optional<TagList> none_match;
  for (const auto& [field, name, list] :
       {std::tuple{&request.if_match, "If-Match", &match},
        std::tuple{&request.if_none_match, "If-None-Match", &none_match}}) {
    if (!*field) continue;
    *list = ParseTagList(**field);
    if (!*list) {
      return Refused(Failure(
          400, std::string(name) + " lists * beside other values; * stands alone, in one field"));
    }
  }
  // If-Match compares strongly: a weak tag names no state.
  std::optional<std::vector<std::string>> tags;
  // With * the tags stay nullopt and any state passes. A field of weak tags alone gives an empty
  // list instead, which holds no state and ends in 412.
  if (match && !match->any) tags = match->strong;
  if (tags && !Holds(*tags, current)) {
    return Refused(
        Failure(412, std::string(kChanged) + "; read it again, or send If-Match: * to replace it"));
  }
  if (!none_match) return {std::nullopt, tags};
  if (none_match->any) {
    return Refused(Failure(412,
                           "the device exists: If-None-Match: * replaces only a device that does "
                           "not"));
  }
  // If-None-Match compares weakly.
  if (Holds(none_match->strong, current) || Holds(none_match->weak, current))
    return Refused(Failure(412, "the device is in a state that If-None-Match names"));
  // The state judged here is the only one the replacement may replace.
  return {std::nullopt, std::vector<std::string>{current}};
}

}  // namespace host

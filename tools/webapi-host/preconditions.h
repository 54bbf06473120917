// The preconditions of a request that replaces a resource (RFC 9110, 13.1): If-Match and
// If-None-Match, read from their fields' values and held to the resource's current tag.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "route_table.h"

namespace host {

// A precondition field's value, its fields joined by commas: any current state ("*", standing
// alone), or the entity tags listed. What is not an entity tag ends the list.
struct TagList {
  bool any = false;
  std::vector<std::string> strong;  // opaque tags, without their quotes
  std::vector<std::string> weak;
};

// nullopt when a "*" stands beside anything else, in one field or across two.
std::optional<TagList> ParseTagList(const std::string& value);

// What the preconditions of request ask of a replacement of the resource whose tag is current
// now: the refusal (400 for a malformed field, 412 for one that fails), or the tags of the
// states the replacement may still replace at its commit (nullopt: any).
struct Replacement {
  std::optional<HttpAnswer> refusal;
  std::optional<std::vector<std::string>> tags;
};
Replacement Preconditions(const RouteRequest& request, const std::string& current);

}  // namespace host

// A request's target read: its path and, in absolute form, the authority that stands for the
// Host header.
#pragma once

#include <optional>
#include <string>

namespace host {

// A request target in origin form ("/api?x") or in absolute form ("http://HOST/api?x").
struct Target {
  std::string path;                      // with its query; "/" for an absolute form without one
  std::optional<std::string> authority;  // the absolute form's
};
Target SplitTarget(const std::string& target);

// target up to its query.
std::string PathOf(const std::string& target);

}  // namespace host

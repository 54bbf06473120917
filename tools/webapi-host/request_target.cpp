/*
 * Splits a request target by plain text search, without decoding or validating any part of it.
 */
#include "request_target.h"

#include <strings.h>

namespace host {

std::string PathOf(const std::string& target) { return target.substr(0, target.find('?')); }

Target SplitTarget(const std::string& target) {
  constexpr std::string_view scheme = "http://";
  if (target.size() < scheme.size() ||
      strncasecmp(target.data(), scheme.data(), scheme.size()) != 0)
    return {target, std::nullopt};
  const std::size_t end = target.find_first_of("/?#", scheme.size());
  const std::string rest = end == std::string::npos ? "" : target.substr(end);
  return {rest.empty() || rest.front() != '/' ? "/" + rest : rest,
          target.substr(scheme.size(), end - scheme.size())};
}

}  // namespace host

// Where each method is served: /api/API/METHOD, each name percent-encoded as a URL's path
// segment.
#pragma once

#include <string>

namespace host {

// The path of api's method, its names percent-encoded (every byte but letters, digits and
// "-._~").
std::string MethodPath(const std::string& api, const std::string& method);

struct NamedCall {
  std::string api;
  std::string method;
};

// The names in a path below /api/ (what follows it): the method after the last '/' (none when
// there is no '/'), the API before it, each percent-decoded (a '%' without two hexadecimal
// digits after it is kept as it is).
NamedCall CallNamedBy(const std::string& below_api);

}  // namespace host

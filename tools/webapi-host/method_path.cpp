/*
 * Turns the names of an API and a method into a URL path and back, encoding each name by itself so
 * that a '/' inside one is not taken for the separator.
 */
#include "method_path.h"

#include <cctype>

#include "route_table.h"

namespace host {
namespace {

const char kHex[] = "0123456789ABCDEF";

std::string Encoded(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      // The high four bits come first: a space, 0x20, becomes "%20".
      out += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return out;
}

int HexValue(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (std::isdigit(byte) != 0) return c - '0';
  if (std::isxdigit(byte) != 0) return std::tolower(byte) - 'a' + 10;
  return -1;
}

std::string Decoded(const std::string& segment) {
  std::string out;
  for (std::size_t at = 0; at < segment.size(); ++at) {
    // "%41" gives 4 * 16 + 1 = 65, 'A'; in "%4" at the end of the segment the '%' is copied as it
    // is.
    const int high = segment[at] == '%' && at + 2 < segment.size() ? HexValue(segment[at + 1]) : -1;
    const int low = high >= 0 ? HexValue(segment[at + 2]) : -1;
    if (low < 0) {
      out += segment[at];
      continue;
    }
    out += static_cast<char>(high * 16 + low);
    at += 2;
  }
  return out;
}

}  // namespace

std::string MethodPath(const std::string& api, const std::string& method) {
  return kMethodPaths + Encoded(api) + "/" + Encoded(method);
}

NamedCall CallNamedBy(const std::string& below_api) {
  const std::size_t slash = below_api.rfind('/');
  if (slash == std::string::npos) return {Decoded(below_api), ""};
  // Split before decoding, so that a "%2F" in either name stays part of that name.
  return {Decoded(below_api.substr(0, slash)), Decoded(below_api.substr(slash + 1))};
}

}  // namespace host

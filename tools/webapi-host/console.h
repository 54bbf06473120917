// The console page: the files of console/, built into the program and served from memory.
#pragma once

#include <array>
#include <string_view>

namespace host {
namespace console {

struct Asset {
  std::string_view content_type;
  std::string_view body;
};

struct Header {
  const char* name;
  const char* value;
};

// Sent with every asset besides its Content-Type: the page loads nothing from elsewhere, runs
// no inline script or style, and is never taken for another type or cached stale.
constexpr std::array<Header, 4> kAssetHeaders = {{
    {"Cache-Control", "no-cache"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy", "default-src 'self'"},
}};

// The asset at a URL path ("/" is the page itself), or nullptr when there is none.
const Asset* Find(std::string_view url_path);

}  // namespace console
}  // namespace host

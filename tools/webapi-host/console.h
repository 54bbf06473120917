// The console page: the files of console/, built into the program and served from memory.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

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

// Sent with every asset besides its Content-Type and the fields of every answer: the page loads
// nothing from elsewhere, runs no inline script or style, is framed by no page, and is never
// cached stale.
constexpr std::array<Header, 3> kAssetHeaders = {{
    {"Cache-Control", "no-cache"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
}};

struct File {
  std::string path;  // the URL path: "/" for the page itself, "/NAME" for each file
  Asset asset;
};

// Every file served, for the life of the program.
const std::vector<File>& Files();

}  // namespace console
}  // namespace host

/*
 * Builds, from the table of embedded files, the list of URL paths with their content types and
 * bodies that the console is served from.
 */
#include "console.h"

#include <string>
#include <vector>

#include "console_files.h"

namespace host {
namespace console {
namespace {

std::string_view ContentType(std::string_view name) {
  const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
  };
  for (const auto& [extension, type] : types) {
    // The size check comes first: for a shorter name the subtraction would wrap and substr would
    // throw.
    if (name.size() >= extension.size() && name.substr(name.size() - extension.size()) == extension)
      return type;
  }
  return "application/octet-stream";
}

std::vector<File> ServedFiles() {
  std::vector<File> served;
  served.reserve(kEmbeddedFileCount + 1);
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
    const EmbeddedFile& file = kEmbeddedFiles[i];
    // The body is a view of the embedded bytes, not a copy.
    const Asset asset{ContentType(file.name),
                      {reinterpret_cast<const char*>(file.bytes), file.size}};
    served.push_back({std::string("/") + file.name, asset});
    // The page is listed twice, hence the one extra place reserved.
    if (std::string_view(file.name) == "index.html") served.push_back({"/", asset});
  }
  return served;
}

}  // namespace

const std::vector<File>& Files() {
  // Built on the first call, once even if threads race for it.
  static const std::vector<File> files = ServedFiles();
  return files;
}

}  // namespace console
}  // namespace host

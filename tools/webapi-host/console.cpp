#include "console.h"

#include <string>
#include <vector>

#include "console_files.h"

namespace host {
namespace console {
namespace {

struct Served {
  std::string path;
  Asset asset;
};

std::string_view ContentType(std::string_view name) {
  const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
  };
  for (const auto& [extension, type] : types) {
    if (name.size() >= extension.size() && name.substr(name.size() - extension.size()) == extension)
      return type;
  }
  return "application/octet-stream";
}

std::vector<Served> ServedFiles() {
  std::vector<Served> served;
  served.reserve(kEmbeddedFileCount + 1);
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
    const EmbeddedFile& file = kEmbeddedFiles[i];
    const Asset asset{ContentType(file.name),
                      {reinterpret_cast<const char*>(file.bytes), file.size}};
    served.push_back({std::string("/") + file.name, asset});
    if (std::string_view(file.name) == "index.html") served.push_back({"/", asset});
  }
  return served;
}

}  // namespace

const Asset* Find(std::string_view url_path) {
  static const std::vector<Served> served = ServedFiles();
  for (const Served& file : served) {
    if (file.path == url_path) return &file.asset;
  }
  return nullptr;
}

}  // namespace console
}  // namespace host

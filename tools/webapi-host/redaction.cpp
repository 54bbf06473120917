/*
 * Shortens known file paths in a message to their file names, one path after another.
 */
#include "redaction.h"

#include <filesystem>

namespace host {

std::string Redactor::operator()(std::string message) const {
  for (const std::string& path : paths_) {
    const std::string name = std::filesystem::path(path).filename().string();
    // Searching on behind the inserted name ends the loop even when path and name are equal, as
    // for a bare m.so.
    for (std::size_t at = message.find(path); at != std::string::npos;
         at = message.find(path, at + name.size())) {
      message.replace(at, path.size(), name);
    }
  }
  return message;
}

}  // namespace host

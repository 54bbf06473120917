// The console's files as the build embeds them (the generated source defines the table).
#pragma once

#include <cstddef>

namespace host {
namespace console {

struct EmbeddedFile {
  const char* name;  // relative to the console folder
  const unsigned char* bytes;
  std::size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

}  // namespace console
}  // namespace host

// The simulated device kept in a JSON file that several processes share.
#pragma once

#include <optional>
#include <string>

#include "sim/device.h"

namespace sim {
namespace state_file {

// An flock on PATH.lock, held for the object's life. The lock has a file of its own because
// the state file itself is replaced on every save.
class Lock {
 public:
  enum Kind { kShared, kExclusive };
  Lock(const std::string& path, Kind kind);
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  int fd_;
};

// The file's text, or nullopt when there is no file.
std::optional<std::string> Read(const std::string& path);

// base with the part that the file holds replaced by what text says.
Device Parse(const std::string& path, const std::string& text, Device base);

// base with the part that a file holds replaced by the device a new file starts with.
Device Fresh(Device base);

// Writes the part of device that the file holds to PATH.tmp, syncs it and renames it over the
// file, so that the file is always either the old or the new state, never a part of one.
void Save(const std::string& path, const Device& device);

}  // namespace state_file
}  // namespace sim

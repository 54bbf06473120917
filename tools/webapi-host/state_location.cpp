#include "state_location.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host_error.h"
#include "sim/device.h"

namespace host {
namespace {

// Creates the folders of path that are missing, each private to its owner whatever the umask,
// as the XDG base directory rules ask of the state folders.
void CreatePrivateFolders(const std::filesystem::path& path) {
  constexpr mode_t kPrivateFolder = 0700;
  std::filesystem::path folder;
  for (const std::filesystem::path& part : path) {
    folder /= part;
    if (mkdir(folder.c_str(), kPrivateFolder) == 0) {
      chmod(folder.c_str(), kPrivateFolder);
    } else if (errno != EEXIST) {
      throw HostError("cannot create " + folder.string() + ": " + std::strerror(errno));
    }
  }
}

}  // namespace

std::string StateFile(const std::string& given) {
  if (!given.empty()) return given;
  const char* chosen = std::getenv("OVS_SIM_STATE");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  return StateFolder() + "/device.json";
}

std::string StateFolder() {
  // Relative base folders are ignored, as the XDG base directory rules ask.
  const char* state_home = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path folder;
  if (state_home != nullptr && state_home[0] == '/') {
    folder = state_home;
  } else if (home != nullptr && home[0] == '/') {
    folder = std::filesystem::path(home) / ".local" / "state";
  } else {
    throw HostError("no place for the state file: give --state FILE or set OVS_SIM_STATE");
  }
  folder /= "webapi-host";
  CreatePrivateFolders(folder);
  return folder.string();
}

std::string UseStateFile(const std::string& path) {
  try {
    return sim::UseStateFile(path);
  } catch (const sim::StateError& e) {
    throw HostError(e.what());
  }
}

}  // namespace host

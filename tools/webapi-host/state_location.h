// Where the simulated device's state file lies, and the device kept in it. The state folder,
// webapi-host under $XDG_STATE_HOME or ~/.local/state, follows the XDG base directory rules:
// relative base folders are ignored, and each folder created on the way is private to its owner
// (0700) whatever the umask.
#pragma once

#include <string>

namespace host {

// The simulated device's state file: given (from --state) when not empty, else $OVS_SIM_STATE,
// else webapi-host/device.json under $XDG_STATE_HOME or ~/.local/state, whose folders are
// created.
std::string StateFile(const std::string& given);

// webapi-host under $XDG_STATE_HOME or ~/.local/state, created private to its owner when
// missing; throws HostError when neither is set.
std::string StateFolder();

// Keeps the simulated device in the state file at path; throws HostError when the file cannot
// be used. Returns the path of the file read and replaced: path, or its target.
std::string UseStateFile(const std::string& path);

}  // namespace host

// What the state file means: its JSON form of the device's state, and the checks that a file
// edited by hand must pass, with messages that name the member at fault.
#pragma once

#include <string>

#include "sim/state.h"

namespace sim {
namespace state_schema {

// The state that text describes; throws StateError "NAME: WHERE PROBLEM" when it cannot be
// used, NAME naming the text (such as "state file /path/device.json").
DeviceState Parse(const std::string& name, const std::string& text);

// The state as the file's text: indented where it nests, one member per line, so that it is easy
// to read and to edit by hand.
std::string Render(const DeviceState& state);

// The device that a new state file starts with.
DeviceState Fresh();

}  // namespace state_schema
}  // namespace sim

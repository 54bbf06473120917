// The device's state as the state file's JSON text, and the state such a text describes: the
// file's form as the host and the tests read and write it, apart from any file.
#pragma once

#include <string>

#include "sim/state.h"

namespace sim {

// Any state as the state file's JSON text.
std::string StateFileText(const DeviceState& state);
// The state that text (a state file's JSON) describes, checked as a hand-edited state file is;
// throws StateRefused naming the member at fault.
DeviceState ParseState(const std::string& text);

}  // namespace sim

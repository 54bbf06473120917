// The faults (sim/faults.h) as JSON: the members that differ from a fresh device's, so that a
// recorded call says which faults were active for it and a replay sets them again.
#pragma once

#include <json/value.h>

#include "sim/faults.h"

namespace sim {

// An object of the members of faults that are not their defaults, under their C++ names
// ({} when none is set); list_action is "fill", "replace" or "null".
Json::Value FaultsToJson(const Faults& faults);

// The faults that json (as FaultsToJson writes it) sets, the others at their defaults; throws
// std::invalid_argument naming a member that is unknown or of the wrong type.
Faults FaultsFromJson(const Json::Value& json);

}  // namespace sim

// Invariants every fuzz target checks after each call, whatever the input.
#pragma once

#include <string>

#include "platform/webapi.h"

namespace fuzz {

// Aborts with a message when the invariant does not hold.
void Require(bool holds, const std::string& what);

// Calls the module's row for method with params, as the host does.
KIVO::APIResponse CallMethod(const std::string& method, const Json::Value& params);

// Exactly one answer, every string list freed, and a reply that renders as JSON with the same
// outcome.
void CheckAnswer(const KIVO::APIResponse& response);

}  // namespace fuzz

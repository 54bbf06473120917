// What the commits tell the call scope of the thread that made them.
#pragma once

#include <memory>

#include "sim/state.h"

namespace sim {

// The state the calls of this thread's call scope see from now on, when a scope is open.
void SetCallScopeState(const std::shared_ptr<const DeviceState>& state);

// Throws ChangeRefused when this thread's call scope refuses changes.
void RefuseChangeWhereRefused();

}  // namespace sim

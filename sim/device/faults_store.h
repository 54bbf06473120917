// The faults as injected, for the call scope that keeps them for its call.
#pragma once

#include <memory>

#include "sim/faults.h"

namespace sim {

std::shared_ptr<const Faults> InjectedFaults();

}  // namespace sim

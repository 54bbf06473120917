// A call of a row's handler on the simulated device, and what can go wrong in it told as the
// host's own failure.
#pragma once

#include <json/value.h>

#include <string>

#include "platform/webapi.h"

namespace host {

// Builds the request from params (a JSON object), calls the row's handler and leaves its reply
// in response. A change the call makes where the call scope refuses changes becomes a HostError
// that names the row. An exception of any kind out of the module becomes a HostError that names the
// row and its module, or, when the simulated device's state file failed, the device; only a
// wait for the state lock given up by a stopping server passes as it is.
void Invoke(const KIVO::APITableEntry& row, Json::Value params, const std::string& module,
            KIVO::APIResponse& response);

}  // namespace host

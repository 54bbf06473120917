// A reply rendered as the text a client receives: the module's reply in its envelope, or the
// host's own failure.
#pragma once

#include <json/value.h>

#include <string>

namespace host {

// {"success": true, "data": DATA} or {"success": false, "error": {"code": CODE, "data": DATA}}
std::string RenderReply(const Json::Value& reply);

// {"success": false, "error": {"message": MESSAGE}}
std::string RenderHostError(const std::string& message);

}  // namespace host

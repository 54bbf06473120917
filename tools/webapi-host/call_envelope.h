// The body of POST /api read in its plain shape without building a JSON object of it: most
// calls are a short object of "api" and "method" strings and an optional "params" object.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "call_request.h"

namespace host {

// The call of text when it is in the plain shape: an object of the members api and method,
// strings without escapes or bytes past ASCII, and params, an object, each at most once in any
// order, with JSON's white space between; nothing for any other text, which ParseCallRequest
// then reads and refuses as it words. What it gives is what ParseCallRequest gives for text.
std::optional<CallRequest> PlainCallRequest(std::string_view text);

// The call a body makes: PlainCallRequest's when the body is plain, else ParseCallRequest's.
CallRequest ReadCallRequest(const std::string& text);

}  // namespace host

// A call request parsed from its JSON text: which API and method to call, with what params.
#pragma once

#include <json/value.h>

#include <string>

namespace host {

// Parses text as a JSON object; throws HostError saying what is wrong with it, text being
// called what in the message.
Json::Value ParseObject(const std::string& text, const std::string& what);

struct CallRequest {
  std::string api;
  std::string method;
  Json::Value params;
};

// {"api": API, "method": METHOD, "params": {...}}, params optional (default {}); throws
// HostError saying what is wrong with it.
CallRequest ParseCallRequest(const std::string& text);

}  // namespace host

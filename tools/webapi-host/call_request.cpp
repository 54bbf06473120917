/*
 * Turns a client's JSON text into a call, reporting each thing wrong with it as a HostError. The
 * text is parsed as an object, then unknown members are refused, then the required strings are
 * read, and params come last.
 */
#include "call_request.h"

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "host_error.h"
#include "sim/json.h"

namespace host {

Json::Value ParseObject(const std::string& text, const std::string& what) {
  Json::Value object;
  try {
    object = sim::json::Parse(text, sim::json::Writer::kClient);
  } catch (const std::invalid_argument& e) {
    // Asked only once the parse has failed, to give a plainer message than the parser's.
    if (text.empty()) throw HostError(what + " is empty");
    throw HostError(what + " is not valid JSON: " + e.what());
  }
  if (!object.isObject()) throw HostError(what + " must be a JSON object");
  return object;
}

// The members are looked at in place, none copied but the names kept and params moved out.
CallRequest ParseCallRequest(const std::string& text) {
  Json::Value body = ParseObject(text, "the request body");
  for (auto member = body.begin(); member != body.end(); ++member) {
    const char* end = nullptr;
    const char* begin = member.memberName(&end);
    // Built from both ends, so a name with a NUL byte inside is compared whole.
    const std::string_view name(begin, static_cast<std::size_t>(end - begin));
    if (name != "api" && name != "method" && name != "params") {
      throw HostError("the request body has an unknown member " +
                      sim::json::Compact(std::string(name), sim::json::Text::kAscii) +
                      " (it takes api, method and params)");
    }
  }
  const auto string_member = [&body](std::string_view name) {
    const Json::Value* value = body.find(name.data(), name.data() + name.size());
    if (value == nullptr || !value->isString())
      throw HostError("the request body needs \"" + std::string(name) + "\", a string");
    return value->asString();
  };
  // Braces evaluate left to right, so a body lacking both strings is told about api first.
  CallRequest request{string_member("api"), string_member("method"),
                      Json::Value(Json::objectValue)};
  // Without a params member the default {} stays; with "params": [1] the array replaces it and is
  // refused below.
  body.removeMember("params", &request.params);
  if (!request.params.isObject()) throw HostError("\"params\" must be a JSON object");
  return request;
}

}  // namespace host

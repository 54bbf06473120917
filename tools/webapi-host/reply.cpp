/*
 * Builds a client's reply text by hand: fixed envelope literals are joined around values that
 * sim::json writes, so each brace a literal opens must be closed here.
 */
#include "reply.h"

#include "sim/json.h"

namespace host {

// Rendered into one string: the reply's envelope, written here, around the module's values.
std::string RenderReply(const Json::Value& reply) {
  std::string text;
  text.reserve(512);
  // A missing "success" is null in JsonCpp and reads as false, so such a reply takes the error
  // form.
  if (reply["success"].asBool()) {
    text = R"({"success": true, "data": )";
    sim::json::AppendCompact(reply["data"], text, sim::json::Text::kAscii);
  } else {
    const Json::Value& error = reply["error"];
    text = R"({"success": false, "error": {"code": )";
    sim::json::AppendCompact(error["code"], text, sim::json::Text::kAscii);
    text += R"(, "data": )";
    sim::json::AppendCompact(error["data"], text, sim::json::Text::kAscii);
    text += '}';
  }
  text += '}';
  return text;
}

std::string RenderHostError(const std::string& message) {
  return R"({"success": false, "error": {"message": )" +
         sim::json::Compact(message, sim::json::Text::kAscii) + "}}";
}

}  // namespace host

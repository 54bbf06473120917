#include "call_envelope.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "sim/json.h"

namespace host {
namespace {

// Deeper params are left to ParseCallRequest, whose parse counts the envelope's level too.
constexpr int kMaxParamsDepth = 30;

class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  std::optional<CallRequest> Read() {
    CallRequest call{{}, {}, Json::Value(Json::objectValue)};
    SkipSpace();
    if (!Take('{')) return std::nullopt;
    do {
      SkipSpace();
      if (!Member(call)) return std::nullopt;
      SkipSpace();
    } while (Take(','));
    if (!Take('}')) return std::nullopt;
    SkipSpace();
    if (at_ != end_ || !api_ || !method_) return std::nullopt;
    return call;
  }

 private:
  // One member, of the names the call takes and not seen before.
  bool Member(CallRequest& call) {
    std::string_view name;
    if (!PlainString(name)) return false;
    SkipSpace();
    if (!Take(':')) return false;
    SkipSpace();
    if (name == "api") return Once(api_) && StringMember(call.api);
    if (name == "method") return Once(method_) && StringMember(call.method);
    return name == "params" && Once(params_) && Params(call.params);
  }

  static bool Once(bool& seen) { return !std::exchange(seen, true); }

  // Past JSON's white space.
  void SkipSpace() {
    at_ = std::find_if_not(at_, end_,
                           [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  }

  bool Take(char c) {
    const bool taken = at_ != end_ && *at_ == c;
    at_ += taken ? 1 : 0;
    return taken;
  }

  // A string of printable ASCII without escapes, spanned where it stands.
  bool PlainString(std::string_view& text) {
    if (!Take('"')) return false;
    const char* begin = at_;
    while (at_ != end_ && *at_ != '"' && *at_ != '\\' && *at_ >= 0x20 && *at_ < 0x7f) ++at_;
    if (!Take('"')) return false;
    text = std::string_view(begin, static_cast<std::size_t>(at_ - 1 - begin));
    return true;
  }

  bool StringMember(std::string& out) {
    std::string_view text;
    if (!PlainString(text)) return false;
    out.assign(text);
    return true;
  }

  // An object, its extent found by its brackets outside strings and parsed whole by the one
  // parse of a client's JSON.
  bool Params(Json::Value& params) {
    const char* begin = at_;
    if (!SkipNested()) return false;
    try {
      params = sim::json::Parse(std::string(begin, at_), sim::json::Writer::kClient);
    } catch (const std::invalid_argument&) {
      return false;
    }
    return params.isObject();
  }

  // From an opening '{' to the bracket that closes the level it opens.
  bool SkipNested() {
    if (at_ == end_ || *at_ != '{') return false;
    int depth = 0;
    while (at_ != end_) {
      const char c = *at_++;
      if (c == '"') {
        if (!SkipStringRest()) return false;
      } else if (c == '{' || c == '[') {
        if (++depth > kMaxParamsDepth) return false;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return true;
      }
    }
    return false;
  }

  bool SkipStringRest() {
    while (at_ != end_) {
      const char c = *at_++;
      if (c == '"') return true;
      if (c == '\\' && at_ != end_) ++at_;
    }
    return false;
  }

  const char* at_;
  const char* end_;
  bool api_ = false;
  bool method_ = false;
  bool params_ = false;
};

}  // namespace

std::optional<CallRequest> PlainCallRequest(std::string_view text) {
  return PlainReader(text).Read();
}

CallRequest ReadCallRequest(const std::string& text) {
  if (std::optional<CallRequest> call = PlainCallRequest(text)) return std::move(*call);
  return ParseCallRequest(text);
}

}  // namespace host

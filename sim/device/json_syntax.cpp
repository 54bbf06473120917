// JSON's syntax as RFC 8259 writes it, checked byte by byte, each fault worded with its offset.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "sim/json.h"

namespace sim {
namespace json {
namespace {

constexpr std::size_t kMaxNesting = 512;  // below JsonCpp's reader's own limit

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (Digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// code_point in UTF-8 (a lone surrogate as its three bytes), as a member name means it.
void AppendUtf8(std::uint32_t code_point, std::string& out) {
  const auto byte = [&out](std::uint32_t value) { out += static_cast<char>(value); };
  if (code_point < 0x80) return byte(code_point);
  if (code_point < 0x800) {
    byte(0xc0 | (code_point >> 6));
  } else if (code_point < 0x10000) {
    byte(0xe0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3f));
  } else {
    byte(0xf0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3f));
    byte(0x80 | ((code_point >> 6) & 0x3f));
  }
  byte(0x80 | (code_point & 0x3f));
}

class SyntaxCheck {
 public:
  SyntaxCheck(std::string_view text, bool names) : text_(text), names_(names) {}

  std::optional<std::string> Run() {
    if (text_.empty()) return "it is empty";
    if (text_.substr(0, 3) == "\xef\xbb\xbf") return At(0, "it starts with a byte-order mark");
    SkipSpace();
    if (!Value()) return fault_;
    while (!open_.empty()) {
      if (!Next()) return fault_;
    }
    SkipSpace();
    if (at_ != text_.size()) return At(at_, Unexpected("after the value, where the text must end"));
    return std::nullopt;
  }

 private:
  bool Fail(std::size_t at, const std::string& what) {
    fault_ = At(at, what);
    return false;
  }
  static std::string At(std::size_t at, const std::string& what) {
    return "byte " + std::to_string(at) + ": " + what;
  }
  bool End() const { return at_ == text_.size(); }
  char Peek() const { return text_[at_]; }
  void SkipSpace() {
    while (!End() && Space(Peek())) ++at_;
  }

  // What stands at the offset, in words.
  std::string Unexpected(const std::string& where) const {
    const char c = text_[at_];
    if (c == '/') return "it has a comment, which JSON does not allow";
    if (c == '\0') return "a NUL byte " + where;
    if (static_cast<unsigned char>(c) < 0x20) return "a control character " + where;
    return std::string("'") + c + "' " + where;
  }

  // One value from its first byte; an object or an array is opened, and finished by Continue.
  bool Value() {
    if (End()) return Fail(at_, "the text ends where a value should be");
    const char c = Peek();
    if (c == '{' || c == '[') return Open(c);
    if (c == '"') return String(nullptr);
    if (c == '-' || Digit(c)) return Number();
    for (const std::string_view word : {"true", "false", "null"}) {
      if (c == word[0]) {
        if (text_.substr(at_, word.size()) != word)
          return Fail(at_, "not a JSON value: did you mean " + std::string(word) + "?");
        at_ += word.size();
        return true;
      }
    }
    if (c == '\'') return Fail(at_, "strings need double quotes");
    if (c == ']' || c == '}') return Fail(at_, std::string("'") + c + "' where a value should be");
    return Fail(at_, Unexpected("where a value should be"));
  }

  bool Open(char c) {
    if (open_.size() == kMaxNesting)
      return Fail(at_, "nesting deeper than " + std::to_string(kMaxNesting) + " levels");
    ++at_;
    open_.push_back(c);
    if (names_ && c == '{') seen_.emplace_back();
    first_ = true;
    return true;
  }

  bool Close() {
    ++at_;
    if (names_ && open_.back() == '{') seen_.pop_back();
    open_.pop_back();
    return true;
  }

  // A member's name, its colon and its value, in the innermost object.
  bool Member() {
    if (End()) return Fail(at_, "the text ends where a member name should be");
    if (Peek() != '"')
      return Fail(at_, Peek() == '/' ? Unexpected("") : "member names need double quotes");
    const std::size_t start = at_;
    std::string name;
    if (!String(names_ ? &name : nullptr)) return false;
    if (names_ && !seen_.back().insert(name).second)
      return Fail(start, "the member name " + Quote(name) + " appears twice in one object");
    SkipSpace();
    if (End() || Peek() != ':') return Fail(at_, "a colon must follow the member name");
    ++at_;
    SkipSpace();
    return Value();
  }

  // In the innermost object or array: its first element or its end, just opened; else, after an
  // element, a comma and the next, or its end.
  bool Next() {
    SkipSpace();
    const char close = open_.back() == '{' ? '}' : ']';
    if (End()) return Fail(at_, std::string("the text ends before the closing '") + close + "'");
    if (Peek() == close) {
      first_ = false;
      return Close();
    }
    if (!first_) {
      if (Peek() != ',')
        return Fail(at_, Unexpected(std::string("where ',' or '") + close + "' should be"));
      ++at_;
      SkipSpace();
      if (!End() && Peek() == close)
        return Fail(at_,
                    std::string("a comma before '") + close + "': JSON has no trailing commas");
    }
    first_ = false;
    return close == '}' ? Member() : Value();
  }

  // A string from its opening quote; name, when given, takes what it means.
  bool String(std::string* name) {
    const std::size_t start = at_++;
    for (;;) {
      if (End()) return Fail(start, "the string that starts here does not end");
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return Fail(at_, c == '\0' ? "a NUL byte inside a string: write it as \\u0000"
                                   : "a control character inside a string: escape it");
      }
      if (c != '\\') {
        if (name != nullptr) *name += c;
        ++at_;
        continue;
      }
      if (!Escape(name)) return false;
    }
  }

  bool Escape(std::string* name) {
    const std::size_t start = at_++;
    if (End()) return Fail(start, "the text ends inside an escape");
    static constexpr std::string_view kEscapes = "\"\\/bfnrt";
    static constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
    const std::size_t escape = kEscapes.find(Peek());
    if (escape != std::string_view::npos) {
      if (name != nullptr) *name += kMeanings[escape];
      ++at_;
      return true;
    }
    if (Peek() != 'u') return Fail(start, std::string("\\") + Peek() + " is not a JSON escape");
    std::uint32_t unit = 0;
    if (!Hex(start, unit)) return false;
    // A high surrogate takes the \u escape after it as its low one, as JsonCpp's reader does.
    if (unit >= 0xd800 && unit <= 0xdbff) {
      std::uint32_t low = 0;
      if (text_.substr(at_, 2) != "\\u")
        return Fail(start,
                    "a \\u escape of a high surrogate needs one of a low surrogate after it");
      ++at_;
      if (!Hex(at_ - 1, low)) return false;
      unit = 0x10000 + ((unit & 0x3ff) << 10) + (low & 0x3ff);
    }
    if (name != nullptr) AppendUtf8(unit, *name);
    return true;
  }

  // The four digits after a \u whose backslash is at start; at_ is on its u.
  bool Hex(std::size_t start, std::uint32_t& unit) {
    ++at_;
    for (int i = 0; i < 4; ++i, ++at_) {
      const int digit = End() ? -1 : HexValue(Peek());
      if (digit < 0) return Fail(start, "a \\u escape needs four hexadecimal digits");
      unit = unit * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  bool Number() {
    if (Peek() == '-') ++at_;
    if (End() || !Digit(Peek())) return Fail(at_, "a digit must follow the minus sign");
    if (Peek() == '0' && at_ + 1 < text_.size() && Digit(text_[at_ + 1]))
      return Fail(at_, "a number cannot begin with 0 followed by more digits");
    Digits();
    if (!End() && Peek() == '.') {
      ++at_;
      if (End() || !Digit(Peek())) return Fail(at_, "a digit must follow the decimal point");
      Digits();
    }
    if (!End() && (Peek() == 'e' || Peek() == 'E')) {
      ++at_;
      if (!End() && (Peek() == '+' || Peek() == '-')) ++at_;
      if (End() || !Digit(Peek())) return Fail(at_, "a digit must follow the exponent's e");
      Digits();
    }
    return true;
  }

  void Digits() {
    while (!End() && Digit(Peek())) ++at_;
  }

  std::string_view text_;
  bool names_;
  std::size_t at_ = 0;
  std::vector<char> open_;  // the objects and arrays open, innermost last
  std::vector<std::unordered_set<std::string>> seen_;  // each open object's names
  bool first_ = false;  // the innermost object or array was just opened
  std::string fault_;
};

}  // namespace

std::optional<std::string> SyntaxFault(std::string_view text, bool names) {
  return SyntaxCheck(text, names).Run();
}

}  // namespace json
}  // namespace sim

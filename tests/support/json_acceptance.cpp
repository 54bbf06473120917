/*
 * Checks a text against a hand-written recursive-descent grammar and, for a client's reading, lets
 * JsonCpp build the value from a text that passed. The grammar's rules share one cursor that moves
 * forward through the text as they match. The value comes from JsonCpp alone; the grammar builds
 * nothing.
 */
#include "json_acceptance.h"

#include <json/reader.h>

#include <cstring>
#include <memory>

namespace ovs_test {
namespace {

// RFC 8259's grammar by recursive descent, one rule a function.
class Grammar {
 public:
  // Holds pointers into text, which must outlive this object. The end comes from size(), so a NUL
  // byte inside the text does not end it early.
  explicit Grammar(const std::string& text) : p_(text.c_str()), end_(p_ + text.size()) {}

  // The cursor must reach the end, so "1 2" is refused although it starts with a value.
  bool JsonText() { return Ws() && Value() && Ws() && p_ == end_; }

 private:
  // Returns true even when it skips nothing, so it can stand in an && chain. strchr also finds the
  // terminating NUL of its set, hence the separate test for '\0'.
  bool Ws() {
    while (p_ != end_ && std::strchr(" \t\n\r", *p_) != nullptr && *p_ != '\0') ++p_;
    return true;
  }
  bool Char(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool Literal(const char* word) {
    const std::size_t n = std::strlen(word);
    if (static_cast<std::size_t>(end_ - p_) < n || std::strncmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }
  bool Value() {
    return Object() || Array() || String() || Number() || Literal("true") || Literal("false") ||
           Literal("null");
  }
  bool Object() {
    if (!Char('{')) return false;
    Ws();
    if (Char('}')) return true;
    do {
      if (!(Ws() && String() && Ws() && Char(':') && Ws() && Value() && Ws())) return false;
    } while (Char(','));
    return Char('}');
  }
  bool Array() {
    if (!Char('[')) return false;
    Ws();
    if (Char(']')) return true;
    do {
      if (!(Ws() && Value() && Ws())) return false;
    } while (Char(','));
    return Char(']');
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  bool Digits() {
    const char* start = p_;
    while (p_ != end_ && IsDigit(*p_)) ++p_;
    return p_ != start;
  }
  // A leading 0 stands alone: in "01" the number ends after the 0, and the 1 left over makes the
  // whole text fail.
  bool Number() {
    const char* start = p_;
    Char('-');
    if (Char('0')) {
    } else if (p_ != end_ && *p_ >= '1' && *p_ <= '9') {
      Digits();
    } else {
      // Gives back a minus sign that was already consumed.
      p_ = start;
      return false;
    }
    if (Char('.') && !Digits()) return false;
    if (Char('e') || Char('E')) {
      // Tries '-' only when there was no '+', so at most one sign is taken.
      if (!Char('+')) Char('-');
      if (!Digits()) return false;
    }
    return true;
  }
  bool String() {
    if (!Char('"')) return false;
    while (p_ != end_ && *p_ != '"') {
      // As a signed char, a byte from 0x80 up would be negative and be taken for a control
      // character below.
      const auto c = static_cast<unsigned char>(*p_++);
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (p_ == end_) return false;
      const char escape = *p_++;
      if (std::strchr("\"\\/bfnrt", escape) != nullptr && escape != '\0') continue;
      if (escape != 'u') return false;
      for (int i = 0; i < 4; ++i, ++p_) {
        if (p_ == end_ || std::strchr("0123456789abcdefABCDEF", *p_) == nullptr || *p_ == '\0')
          return false;
      }
    }
    return Char('"');
  }

  const char* p_;
  const char* end_;
};

}  // namespace

bool Rfc8259Accepts(const std::string& text) { return Grammar(text).JsonText(); }

std::optional<Json::Value> ClientReading(const std::string& text) {
  if (!Rfc8259Accepts(text)) return std::nullopt;
  Json::CharReaderBuilder builder;
  // strictMode also demands an array or object at the root, so strictRoot has to be relaxed after
  // this call, not before.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["strictRoot"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
      return std::nullopt;
  } catch (const Json::Exception&) {
    return std::nullopt;
  }
  return value;
}

}  // namespace ovs_test

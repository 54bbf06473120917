#include "sim/json.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace sim {
namespace json {
namespace {

void AppendUnicodeEscape(std::uint32_t unit, std::string& out) {
  out += "\\u";
  AppendHex(unit, 4, out);
}

void AppendEscaped(unsigned char c, std::string& out) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      AppendUnicodeEscape(c, out);
  }
}

constexpr bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Which bytes are written as they are, in UTF-8 text and in ASCII text, looked up rather than
// tested, as a reply's every byte passes here.
struct PlainBytes {
  bool utf8[256];
  bool ascii[256];
};

constexpr PlainBytes MakePlainBytes() {
  PlainBytes plain{};
  for (int byte = 0; byte < 256; ++byte) {
    const auto c = static_cast<unsigned char>(byte);
    plain.utf8[byte] = !NeedsEscape(c);
    plain.ascii[byte] = !NeedsEscape(c) && c < 0x80;
  }
  return plain;
}

constexpr PlainBytes kPlainBytes = MakePlainBytes();

// How many bytes from at on are written as they are.
std::size_t PlainRun(std::string_view text, std::size_t at, Text mode) {
  const bool* plain = mode == Text::kAscii ? kPlainBytes.ascii : kPlainBytes.utf8;
  std::size_t end = at;
  while (end < text.size() && plain[static_cast<unsigned char>(text[end])]) ++end;
  return end - at;
}

// A code point past U+FFFF as its UTF-16 surrogate pair, as JSON spells it.
void AppendCodePoint(std::uint32_t code_point, std::string& out) {
  constexpr std::uint32_t kPlaneSize = 0x10000;
  if (code_point < kPlaneSize) return AppendUnicodeEscape(code_point, out);
  const std::uint32_t offset = code_point - kPlaneSize;
  AppendUnicodeEscape(0xd800 + (offset >> 10), out);
  AppendUnicodeEscape(0xdc00 + (offset & 0x3ff), out);
}

// Numbers as JsonCpp writes them (a double keeps its shortest exact form).
std::string Number(const Json::Value& value) {
  if (value.isInt64()) return std::to_string(value.asInt64());
  if (value.isUInt64()) return std::to_string(value.asUInt64());
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

std::uint32_t CodePoint(std::string_view text, std::size_t at, std::size_t length) {
  static const unsigned char kLeadBits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
  std::uint32_t code_point = static_cast<unsigned char>(text[at]) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i)
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
  return code_point;
}

constexpr std::uint32_t kReplacement = 0xfffd;

// The member's name where the value keeps it, without a copy.
std::string_view MemberName(const Json::Value::const_iterator& member) {
  const char* end = nullptr;
  const char* begin = member.memberName(&end);
  return {begin, static_cast<std::size_t>(end - begin)};
}

void AppendElements(const Json::Value& array, std::string& out, Text text) {
  bool first = true;
  for (auto element = array.begin(), end = array.end(); element != end; ++element) {
    if (!first) out.append(", ", 2);
    first = false;
    AppendCompact(*element, out, text);
  }
}

void AppendMembers(const Json::Value& object, std::string& out, Text text) {
  bool first = true;
  for (auto member = object.begin(), end = object.end(); member != end; ++member) {
    if (!first) out.append(", ", 2);
    first = false;
    AppendQuoted(MemberName(member), out, text);
    out.append(": ", 2);
    AppendCompact(*member, out, text);
  }
}

std::unique_ptr<Json::CharReader> NewReader(Writer writer) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  if (writer == Writer::kClient) {
    builder["allowTrailingCommas"] = false;
    builder["skipBom"] = false;
    builder["strictRoot"] = false;  // JSON's letter: any value may stand alone
  }
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// A client's text in its common shape, parsed without JsonCpp's reader, whose set-up for every
// text costs more than the parse of a short one: objects and arrays (the root one of them, as
// the reader's strict mode asks), strings whose only escapes are the one-letter ones, integers
// of up to 18 digits, true, false and null. Anything else, and any fault, is left to the syntax
// check, which words the fault, and then to the reader, so that what a text becomes stays the
// reader's.
class CommonShapeParser {
 public:
  explicit CommonShapeParser(std::string_view text)
      : at_(text.data()), end_(text.data() + text.size()) {}

  // Whether the whole text had the common shape; value holds it when it had.
  bool Parse(Json::Value& value) {
    SkipSpace();
    if (at_ == end_ || (*at_ != '{' && *at_ != '[')) return false;
    if (!Value(value, 0)) return false;
    SkipSpace();
    return at_ == end_;
  }

 private:
  static constexpr int kMaxDepth = 32;   // far below the reader's own limit
  static constexpr int kMaxDigits = 18;  // any such integer fits a signed 64-bit one

  void SkipSpace() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }

  bool Take(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  bool Value(Json::Value& value, int depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        return depth < kMaxDepth && Object(value, depth + 1);
      case '[':
        return depth < kMaxDepth && Array(value, depth + 1);
      case '"': {
        std::string_view text;
        if (!String(text)) return false;
        value = Json::Value(text.data(), text.data() + text.size());
        return true;
      }
      case 't':
        return Word("true", Json::Value(true), value);
      case 'f':
        return Word("false", Json::Value(false), value);
      case 'n':
        return Word("null", Json::Value(), value);
      default:
        return Integer(value);
    }
  }

  bool Object(Json::Value& value, int depth) {
    return Container(value, Json::objectValue, '}', [&] {
      std::string_view name;
      if (at_ == end_ || *at_ != '"' || !String(name)) return false;
      const char* name_end = name.data() + name.size();
      SkipSpace();
      // The reader words a repeated name.
      if (!Take(':') || value.find(name.data(), name_end) != nullptr) return false;
      SkipSpace();
      return Value(*value.demand(name.data(), name_end), depth);
    });
  }

  bool Array(Json::Value& value, int depth) {
    return Container(value, Json::arrayValue, ']',
                     [&] { return Value(value.append(Json::Value()), depth); });
  }

  // An object or an array from its opening character: its elements, each parsed by element,
  // apart by commas up to close.
  template <typename Element>
  bool Container(Json::Value& value, Json::ValueType type, char close, const Element& element) {
    ++at_;
    value = Json::Value(type);
    SkipSpace();
    if (Take(close)) return true;
    do {
      SkipSpace();
      if (!element()) return false;
      SkipSpace();
    } while (Take(','));
    return Take(close);
  }

  // text spans the string where it stands when it has no escape, or else unescaped_.
  bool String(std::string_view& text) {
    const char* begin = ++at_;
    while (at_ != end_ && *at_ != '"' && *at_ != '\\' && static_cast<unsigned char>(*at_) >= 0x20)
      ++at_;
    if (at_ != end_ && *at_ == '"') {
      text = std::string_view(begin, static_cast<std::size_t>(at_++ - begin));
      return true;
    }
    unescaped_.assign(begin, at_);
    if (!Unescape()) return false;
    text = unescaped_;
    return true;
  }

  // The rest of a string with an escape, onto unescaped_.
  bool Unescape() {
    for (;;) {
      if (at_ == end_) return false;
      const char c = *at_++;
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        unescaped_ += c;
        continue;
      }
      if (at_ == end_) return false;
      static constexpr std::string_view kEscapes = "\"\\/bfnrt";
      static constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
      const std::size_t escape = kEscapes.find(*at_++);
      if (escape == std::string_view::npos) return false;  // \u, or a fault
      unescaped_ += kMeanings[escape];
    }
  }

  bool Word(std::string_view word, Json::Value meaning, Json::Value& value) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::string_view(at_, word.size()) != word)
      return false;
    at_ += word.size();
    value = std::move(meaning);
    return true;
  }

  bool Integer(Json::Value& value) {
    const bool negative = Take('-');
    const char* digits = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    const auto count = at_ - digits;
    if (count == 0 || count > kMaxDigits || (*digits == '0' && count > 1)) return false;
    std::int64_t magnitude = 0;
    for (const char* digit = digits; digit != at_; ++digit)
      magnitude = magnitude * 10 + (*digit - '0');
    if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
    value = Json::Value(Json::Int64(negative ? -magnitude : magnitude));
    return true;
  }

  const char* at_;
  const char* end_;
  std::string unescaped_;  // the last string with an escape
};

// A reader keeps nothing from one parse to the next, so each thread builds one of each kind
// once rather than one per parse.
Json::CharReader* ReaderFor(Writer writer) {
  thread_local const std::unique_ptr<Json::CharReader> client = NewReader(Writer::kClient);
  thread_local const std::unique_ptr<Json::CharReader> hand_edited = NewReader(Writer::kHandEdited);
  return writer == Writer::kClient ? client.get() : hand_edited.get();
}

}  // namespace

void AppendQuoted(std::string_view text, std::string& out, Text mode) {
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t plain = PlainRun(text, at, mode);
    out.append(text.data() + at, plain);
    at += plain;
    if (at == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80 && mode == Text::kAscii) {
      const std::size_t length = Utf8Length(text, at);
      AppendCodePoint(length == 0 ? kReplacement : CodePoint(text, at, length), out);
      at += length == 0 ? 1 : length;
      continue;
    }
    if (NeedsEscape(byte)) {
      AppendEscaped(byte, out);
    } else {
      out += text[at];
    }
    ++at;
  }
  out += '"';
}

void AppendHex(std::uint32_t value, int digits, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

std::string Quote(const std::string& text, Text mode) {
  std::string out;
  AppendQuoted(text, out, mode);
  return out;
}

void AppendCompact(const Json::Value& value, std::string& out, Text text) {
  switch (value.type()) {
    case Json::nullValue:
      out += "null";
      return;
    case Json::booleanValue:
      out += value.asBool() ? "true" : "false";
      return;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      value.getString(&begin, &end);
      AppendQuoted(std::string_view(begin, static_cast<std::size_t>(end - begin)), out, text);
      return;
    }
    case Json::arrayValue:
      out += '[';
      AppendElements(value, out, text);
      out += ']';
      return;
    case Json::objectValue:
      out += '{';
      AppendMembers(value, out, text);
      out += '}';
      return;
    default:
      out += Number(value);
  }
}

std::string Compact(const Json::Value& value, Text text) {
  std::string out;
  AppendCompact(value, out, text);
  return out;
}

std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = lead == 0xe0 ? 0xa0 : 0x80;   // no overlong form
    high = lead == 0xed ? 0x9f : 0xbf;  // no surrogate
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    low = lead == 0xf0 ? 0x90 : 0x80;   // no overlong form
    high = lead == 0xf4 ? 0x8f : 0xbf;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size() || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return length;
}

bool IsUtf8(const std::string& text, std::size_t* bad_at) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = Utf8Length(text, at);
    if (length == 0) {
      if (bad_at != nullptr) *bad_at = at;
      return false;
    }
    at += length;
  }
  return true;
}

Json::Value Parse(const std::string& text, Writer writer) {
  std::size_t bad_at = 0;
  if (!IsUtf8(text, &bad_at))
    throw std::invalid_argument("byte " + std::to_string(bad_at) + " is not UTF-8");
  if (writer == Writer::kClient) {
    Json::Value value;
    if (CommonShapeParser(text).Parse(value)) return value;
    if (const std::optional<std::string> fault = SyntaxFault(text))
      throw std::invalid_argument(*fault);
  }
  Json::CharReader* reader = ReaderFor(writer);
  Json::Value value;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  } catch (const Json::Exception& e) {  // nesting deeper than the reader's stack limit
    errors = e.what();
  }
  if (!parsed) {
    std::replace(errors.begin(), errors.end(), '\n', ' ');
    throw std::invalid_argument(errors.substr(0, errors.find_last_not_of(' ') + 1));
  }
  return value;
}

}  // namespace json
}  // namespace sim

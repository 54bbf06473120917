// The one compact JSON writing of the simulation and the development host.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {
namespace json {

// How text beyond ASCII is written: as it is (the state file, the journal), or as \u escapes
// (the host's replies, readable by any client whatever its encoding), a byte that is not
// UTF-8 becoming U+FFFD.
enum class Text { kUtf8, kAscii };

// On one line, with a space after every colon and comma, members in JsonCpp's order.
std::string Compact(const Json::Value& value, Text text = Text::kUtf8);
void AppendCompact(const Json::Value& value, std::string& out, Text text = Text::kUtf8);

// text as a JSON string.
std::string Quote(const std::string& text, Text mode = Text::kUtf8);
void AppendQuoted(std::string_view text, std::string& out, Text mode = Text::kUtf8);

// The lowest digits hexadecimal digits of value, in lower case (JSON's \u escapes, the access
// log's \x escapes).
void AppendHex(std::uint32_t value, int digits, std::string& out);

// The length of the UTF-8 character that starts at text[at], or 0 when the bytes there are not
// one.
std::size_t Utf8Length(std::string_view text, std::size_t at);

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF); the offset of the first bad byte otherwise.
bool IsUtf8(const std::string& text, std::size_t* bad_at = nullptr);

// What is wrong with text as JSON (RFC 8259), or with it beside JSON's letter: a \u escape of a
// high surrogate without another \u escape after it (JsonCpp's reader takes that one as its low
// surrogate), nesting past 512 levels, and, when
// names are checked, a member name twice in one object. "it is empty", or "byte N: " and the
// fault in plain words; nullopt when text is JSON.
std::optional<std::string> SyntaxFault(std::string_view text, bool names = true);

// Who wrote the text: a client, held to JSON's letter (SyntaxFault), or someone editing a file
// by hand, who is allowed what JsonCpp's strict mode allows (comments, trailing commas, a
// byte-order mark, raw tabs in strings; an object or an array at the root). Both are refused
// duplicate members, anything after the value, text that is not UTF-8 and nesting past the
// reader's limit.
enum class Writer { kClient, kHandEdited };
// The value text holds; throws std::invalid_argument saying what is wrong with it.
Json::Value Parse(const std::string& text, Writer writer);

}  // namespace json
}  // namespace sim

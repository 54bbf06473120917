// The one compact JSON writing of the simulation and the development host.
#pragma once

#include <json/value.h>

#include <string>

namespace sim {
namespace json {

// On one line, with a space after every colon and comma, members in JsonCpp's order, and
// bytes from 0x80 up written as they are.
std::string Compact(const Json::Value& value);
void AppendCompact(const Json::Value& value, std::string& out);

// text as a JSON string.
std::string Quote(const std::string& text);
void AppendQuoted(const std::string& text, std::string& out);

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF); the offset of the first bad byte otherwise.
bool IsUtf8(const std::string& text, std::size_t* bad_at = nullptr);

}  // namespace json
}  // namespace sim

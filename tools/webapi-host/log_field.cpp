#include "log_field.h"

#include "sim/json.h"

namespace host {
namespace {

// Characters that split a line or reorder what follows in a viewer: the line and paragraph
// separators (U+2028, U+2029), the direction marks (U+200E, U+200F), and the embeddings,
// overrides and isolates (U+202A to U+202E, U+2066 to U+2069), each in UTF-8.
bool SplitsOrReorders(std::string_view character) {
  if (character.size() != 3 || character[0] != '\xe2') return false;
  const auto second = static_cast<unsigned char>(character[1]);
  const auto third = static_cast<unsigned char>(character[2]);
  if (second == 0x80) return third == 0x8e || third == 0x8f || (third >= 0xa8 && third <= 0xae);
  return second == 0x81 && third >= 0xa6 && third <= 0xa9;
}

bool Printable(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return lead > 0x20 && lead < 0x7f && lead != '\\';
  // C1 controls, U+0080 to U+009F
  if (lead == 0xc2) return static_cast<unsigned char>(character[1]) >= 0xa0;
  return !SplitsOrReorders(character);
}

}  // namespace

std::string LogField(std::string_view text) {
  if (text.empty()) return "-";
  std::string field;
  field.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sim::json::Utf8Length(text, at);
    if (length != 0 && Printable(text.substr(at, length))) {
      field.append(text.substr(at, length));
      at += length;
      continue;
    }
    field += "\\x";
    sim::json::AppendHex(static_cast<unsigned char>(text[at]), 2, field);
    ++at;
  }
  return field;
}

}  // namespace host

#include "shell_words.h"

#include <cstdio>

namespace host {
namespace {

// How many bytes of a control character begin text at at: 1 for C0 and DEL, 2 for C1 in
// UTF-8 (C2 80 to C2 9F), else 0.
std::size_t ControlAt(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7f) return 1;
  if (byte == 0xc2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9f) return 2;
  }
  return 0;
}

std::string Formatted(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// text with each control character written by its code in format (C0 and DEL) or as \u00HH
// (C1); newlines kept when lines is true.
std::string Escaped(std::string_view text, const char* format, bool lines) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t control = ControlAt(text, at);
    if (control == 0 || (lines && text[at] == '\n')) {
      out += text[at++];
      continue;
    }
    const auto last = static_cast<unsigned char>(text[at + control - 1]);
    out += Formatted(control == 1 ? format : "\\u%04x", last);
    at += control;
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view text, bool lines) { return Escaped(text, "\\x%02x", lines); }

std::string PrintableJson(std::string_view json) { return Escaped(json, "\\u%04x", false); }

std::string ShellWord(std::string_view text) {
  std::string out = "'";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t control = text[at] == '\n' ? 0 : ControlAt(text, at);
    if (control == 0) {
      out += text[at] == '\'' ? std::string("'\\''") : std::string(1, text[at]);
      ++at;
      continue;
    }
    out += "'\"$(printf '";
    for (std::size_t i = 0; i < control; ++i)
      out += Formatted("\\%03o", static_cast<unsigned char>(text[at + i]));
    out += "')\"'";
    at += control;
  }
  return out + "'";
}

}  // namespace host

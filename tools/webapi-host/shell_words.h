// Text that describe prints, safe at a terminal and in a shell.
#pragma once

#include <string>
#include <string_view>

namespace host {

// text with each control character (C0, DEL, and C1 in UTF-8) written as \xHH (C1: \u00HH), so
// that no terminal sequence in a description reaches the terminal; newlines are kept when
// lines is true.
std::string Printable(std::string_view text, bool lines = false);

// JSON text with each control character escaped as \u00HH: the same JSON, since outside its
// strings JSON text holds none.
std::string PrintableJson(std::string_view json);

// text as one word of a POSIX shell: within '...' ('\'' for a quote), and each control
// character but the newline made by printf, so that the shell reads text byte for byte and the
// terminal shows no control sequence.
std::string ShellWord(std::string_view text);

}  // namespace host

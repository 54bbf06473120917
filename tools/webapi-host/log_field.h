// Text written as one field of a log line or of a message: nothing in it splits or reorders
// the line it is in.
#pragma once

#include <string>
#include <string_view>

namespace host {

// text as one field of a log line: every byte that is not printable UTF-8 (C0 and C1 controls,
// DEL, bytes of no valid character, the characters that split a line or reorder it in a viewer),
// and space and backslash, written as \xHH; "-" when empty.
std::string LogField(std::string_view text);

}  // namespace host

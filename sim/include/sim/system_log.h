// The system log of a program that links kivosim_system_log: the syslog calls of the program
// and of the modules it loads bind here (once the program exports its symbols), in their plain
// form and in the form that -D_FORTIFY_SOURCE turns them into, and each line goes to the sink
// the program sets.
#pragma once

#include <cstddef>
#include <string>

namespace sim {
namespace system_log {

// The longest text a line keeps; a longer one is cut.
constexpr std::size_t kMaxLine = 1023;

// Receives a line's priority and formatted text on the thread that logs it.
using Sink = void (*)(int priority, const std::string& text);

// Whether a line also goes on to the system log itself (vsyslog, as openlog set it up).
enum class Onward { kNowhere, kSystemLog };

// Sets where lines go, before any other thread logs. Until it is set, they go to the system
// log alone.
void SetSink(Sink sink, Onward onward);

}  // namespace system_log
}  // namespace sim

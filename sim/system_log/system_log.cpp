/*
 * Defines the process's own syslog and __syslog_chk, so calls to either end in one routine. That
 * routine hands the formatted line to a sink, if one is set, and then passes the call to vsyslog
 * when the onward setting asks for it.
 */
#include "sim/system_log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>

namespace sim {
namespace system_log {
namespace {

Sink sink = nullptr;
Onward onward = Onward::kSystemLog;

void Log(int priority, const char* format, va_list args) {
  if (sink != nullptr) {
    // Formatting uses up a va_list, and vsyslog below may still need args, so the sink's text is
    // made from a copy.
    va_list copy;
    va_copy(copy, args);
    char text[kMaxLine + 1];
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    sink(priority, text);
  }
  if (onward == Onward::kSystemLog) vsyslog(priority, format, args);
}

}  // namespace

void SetSink(Sink to, Onward then) {
  sink = to;
  onward = then;
}

}  // namespace system_log
}  // namespace sim

extern "C" {
void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  sim::system_log::Log(priority, format, args);
  va_end(args);
}

void __syslog_chk(int priority  // NOLINT(bugprone-reserved-identifier)
                  ,
                  int /*flag*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  sim::system_log::Log(priority, format, args);
  va_end(args);
}
}

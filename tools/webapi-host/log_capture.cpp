#include "log_capture.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace host {
namespace {

constexpr std::size_t kMaxLine = 1024;

thread_local LogCapture* capture = nullptr;
std::function<void(const std::string&)> copy_to;

std::string PriorityName(int priority) {
  const char* const names[] = {"emerg",   "alert",  "crit", "err",
                               "warning", "notice", "info", "debug"};
  return names[LOG_PRI(priority)];
}

}  // namespace

void LogCapture::Keep(int priority, const std::string& text) {
  if (capture != nullptr) capture->lines_.push_back(PriorityName(priority) + ": " + text);
  if (copy_to) copy_to(text);
}

void LogCapture::CopyTo(std::function<void(const std::string&)> to) { copy_to = std::move(to); }

LogCapture::LogCapture() { capture = this; }

LogCapture::~LogCapture() { capture = nullptr; }

}  // namespace host

namespace {

void Log(int priority, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char text[host::kMaxLine];
  std::vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  host::LogCapture::Keep(priority, text);
  vsyslog(priority, format, args);
}

}  // namespace

// The program exports these, so that a module's log calls, in their plain form and in the form
// that -D_FORTIFY_SOURCE turns them into, bind here.
extern "C" {
void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log(priority, format, args);
  va_end(args);
}

void __syslog_chk(int priority  // NOLINT(bugprone-reserved-identifier)
                  ,
                  int /*flag*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log(priority, format, args);
  va_end(args);
}
}

/*
 * Hands each system-log line to the capture alive on the thread that logged it, if there is one,
 * and to a single process-wide copy function once set.
 */
#include "log_capture.h"

#include <syslog.h>

#include <utility>

#include "sim/system_log.h"

namespace host {
namespace {

thread_local LogCapture* capture = nullptr;
std::function<void(const std::string&)> copy_to;

// LOG_PRI keeps the low three bits, so the index stays within the eight names: LOG_DAEMON |
// LOG_ERR is 27, whose low bits give 3, "err".
std::string PriorityName(int priority) {
  const char* const names[] = {"emerg",   "alert",  "crit", "err",
                               "warning", "notice", "info", "debug"};
  return names[LOG_PRI(priority)];
}

// The program's system-log lines are kept from its start, before any thread but main runs.
[[maybe_unused]] const bool kLinesKept =
    (sim::system_log::SetSink(&LogCapture::Keep, sim::system_log::Onward::kSystemLog), true);

}  // namespace

void LogCapture::Keep(int priority, const std::string& text) {
  if (capture != nullptr) capture->lines_.push_back(PriorityName(priority) + ": " + text);
  // The copy gets the bare text, without the priority, even when no capture is alive.
  if (copy_to) copy_to(text);
}

void LogCapture::CopyTo(std::function<void(const std::string&)> to) { copy_to = std::move(to); }

LogCapture::LogCapture() { capture = this; }

LogCapture::~LogCapture() { capture = nullptr; }

}  // namespace host

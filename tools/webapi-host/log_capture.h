// The lines that modules send to the system log, kept per thread for the call that sent them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace host {

// While it lives, the system-log lines written on this thread are kept in it too (they still
// reach the system log). One at a time per thread.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // "PRIORITY: TEXT", in the order written.
  const std::vector<std::string>& Lines() const { return lines_; }

  // The program's system-log sink (sim/system_log.h): adds a line to this thread's capture,
  // if there is one, and hands its text to the copy.
  static void Keep(int priority, const std::string& text);

  // Where the text of every line also goes, from the thread that logs it (serve's log, in place
  // of the system log's own copy on standard error); nowhere when empty. Set while no other
  // thread runs.
  static void CopyTo(std::function<void(const std::string&)> copy);

 private:
  std::vector<std::string> lines_;
};

}  // namespace host

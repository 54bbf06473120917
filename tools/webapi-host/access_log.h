// webapi-host serve's access log: one line per request, from any thread.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace host {

// text as one field of a log line: every byte that is not printable UTF-8 (C0 and C1 controls,
// DEL, bytes of no valid character), and space and backslash, written as \xHH; "-" when empty.
std::string LogField(std::string_view text);

class AccessLog {
 public:
  // where: a file to append to, "-" for standard output, "off", or "" for standard error.
  // Throws HostError when the file cannot be opened.
  explicit AccessLog(const std::string& where);
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  bool On() const { return out_ != nullptr; }
  void Write(const std::string& line);

 private:
  void FlushEverySecond();

  std::FILE* out_ = nullptr;
  bool own_file_ = false;
  std::mutex mutex_;
  std::condition_variable closing_;
  bool closed_ = false;
  std::thread flusher_;  // for a file, which is written in blocks
};

}  // namespace host

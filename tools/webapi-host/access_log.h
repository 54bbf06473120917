// webapi-host serve's log: one access-log line per request, the modules' system-log lines and
// the server's own messages, written by one thread of their own so that a reader that stops
// reading never holds a network thread or a call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log_field.h"

namespace host {

class AccessLog {
 public:
  // where: a file to append to, "-" for standard output, "off", or "" for standard error.
  // Throws HostError when the file cannot be opened.
  explicit AccessLog(const std::string& where);
  // Writes what is queued, for a moment at most (a reader may have stopped reading).
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  bool On() const { return access_ != nullptr; }
  // From any thread, never waiting for the reader: the access-log line of a request (its
  // method, path, API.METHOD, status and time taken), and a line for standard error. A line
  // that finds its destination's queue full is dropped and counted; the count is written there
  // once the queue has drained.
  void Request(std::string_view method, std::string_view path, std::string_view call, int status,
               std::chrono::microseconds taken);
  void Message(const std::string& line);

 private:
  // Where lines go: a file descriptor, what waits for it, and what was dropped.
  struct Sink {
    Sink(int to, bool own_file) : fd(to), file(own_file) {}
    int fd;
    bool file;  // a file of its own, written in blocks and at least every second
    std::string queued;
    std::size_t dropped = 0;
    bool broken = false;  // a write failed (the reader has gone): lines are discarded
    std::chrono::steady_clock::time_point first_queued;
  };

  void Queue(Sink& sink, const std::string& line);
  bool Due(const Sink& sink, std::chrono::steady_clock::time_point now) const;
  void WriteQueued();
  // Writes bytes to sink's descriptor without blocking on a stalled reader past the deadline
  // of a stop; false once they cannot be written.
  bool WriteOut(const Sink& sink, const std::string& bytes);

  std::vector<Sink> sinks_;  // standard error first; never resized once the writer runs
  Sink* access_ = nullptr;
  std::mutex mutex_;
  std::condition_variable queued_;
  bool closing_ = false;
  std::chrono::steady_clock::time_point give_up_at_ = std::chrono::steady_clock::time_point::max();
  std::thread writer_;
};

}  // namespace host

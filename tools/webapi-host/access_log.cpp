/*
 * Keeps logging threads apart from slow output: Request and Message only append to a sink's string
 * under the mutex, while one writer thread takes the whole string, releases the lock and writes. A
 * file waits for a full block or for the flush period; other destinations are due at once. A full
 * queue costs the new line, and a failed write costs the destination for good. The destructor sets
 * closing_ and a deadline, then joins the writer, which drains what it can by then.
 */
#include "access_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "host_error.h"
#include "sim/json.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBlock = std::size_t{64} * 1024;
constexpr auto kFlushPeriod = std::chrono::seconds(1);
// What waits for a destination at most; past it, lines are dropped.
constexpr std::size_t kQueueLimit = std::size_t{256} * 1024;
// How long a stop waits for the queued lines to be taken.
constexpr auto kDrainLimit = std::chrono::milliseconds(200);
// How often a write to a stalled reader looks at the clock.
constexpr int kWritePollMs = 20;
// Writes to a pipe of at most this much block only until there is room for them.
constexpr std::size_t kPipeChunk = 4096;

// Characters that split a line or reorder what follows in a viewer: the line and paragraph
// separators (U+2028, U+2029), the direction marks (U+200E, U+200F), and the embeddings,
// overrides and isolates (U+202A to U+202E, U+2066 to U+2069), each in UTF-8.
bool SplitsOrReorders(std::string_view character) {
  // All these characters take three bytes starting with 0xE2: U+2028 is E2 80 A8 and U+2069 is E2
  // 81 A9. The range A8 to AE below therefore covers U+2028 to U+202E in one test.
  if (character.size() != 3 || character[0] != '\xe2') return false;
  const auto second = static_cast<unsigned char>(character[1]);
  const auto third = static_cast<unsigned char>(character[2]);
  if (second == 0x80) return third == 0x8e || third == 0x8f || (third >= 0xa8 && third <= 0xae);
  return second == 0x81 && third >= 0xa6 && third <= 0xa9;
}

bool Printable(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  // A space is refused because Request separates its fields with spaces, and a backslash because
  // it starts an escape: text that already holds "\x41" must not look like an escaped byte.
  if (character.size() == 1) return lead > 0x20 && lead < 0x7f && lead != '\\';
  // C1 controls, U+0080 to U+009F
  if (lead == 0xc2) return static_cast<unsigned char>(character[1]) >= 0xa0;
  return !SplitsOrReorders(character);
}

std::string DroppedReport(std::size_t dropped) {
  return "webapi-host: " + std::to_string(dropped) +
         " log lines were dropped while the log was not read\n";
}

}  // namespace

std::string LogField(std::string_view text) {
  // An empty field would leave two spaces together and blur which field is which.
  if (text.empty()) return "-";
  std::string field;
  field.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sim::json::Utf8Length(text, at);
    if (length != 0 && Printable(text.substr(at, length))) {
      field.append(text.substr(at, length));
      at += length;
      continue;
    }
    // Escapes one byte and tries again at the next. An unprintable but valid character such as
    // U+2028 thus comes out as three escapes, since its remaining bytes begin no valid character.
    field += "\\x";
    sim::json::AppendHex(static_cast<unsigned char>(text[at]), 2, field);
    ++at;
  }
  return field;
}

AccessLog::AccessLog(const std::string& where) {
  // access_ points into this vector, so its elements must stay where they are.
  sinks_.reserve(2);
  sinks_.emplace_back(STDERR_FILENO, false);
  if (where.empty()) {
    access_ = &sinks_.front();
  } else if (where == "-") {
    access_ = &sinks_.emplace_back(STDOUT_FILENO, false);
  } else if (where != "off") {
    const int fd = open(where.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
      throw HostError("cannot open the access log " + where + ": " + std::strerror(errno));
    access_ = &sinks_.emplace_back(fd, true);
  }
  // Started last, with the sinks in place. A throw above then leaves no running thread behind,
  // whose destruction would end the process.
  writer_ = std::thread([this] { WriteQueued(); });
}

AccessLog::~AccessLog() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    // Reaches a write already under way too, because WriteOut reads the deadline again whenever
    // poll finds no room.
    give_up_at_ = Clock::now() + kDrainLimit;
  }
  queued_.notify_all();
  writer_.join();
  // Waits for the join, as the writer may use a descriptor until then. The standard streams are
  // not owned and stay open.
  for (const Sink& sink : sinks_) {
    if (sink.file) close(sink.fd);
  }
}

void AccessLog::Request(std::string_view method, std::string_view path, std::string_view call,
                        int status, std::chrono::microseconds taken) {
  if (access_ == nullptr) return;
  Queue(*access_, LogField(method) + " " + LogField(path) + " " + LogField(call) + " " +
                      std::to_string(status) + " " + std::to_string(taken.count()) + "us\n");
}

void AccessLog::Message(const std::string& line) { Queue(sinks_.front(), line); }

void AccessLog::Queue(Sink& sink, const std::string& line) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (sink.broken) return;
    // A line is dropped whole, never cut. Bytes the writer has already taken do not count, so a
    // sink can hold about twice the limit.
    if (sink.queued.size() + line.size() > kQueueLimit) {
      ++sink.dropped;
      return;
    }
    // Times the oldest waiting line, so later lines do not put off the flush.
    if (sink.queued.empty()) sink.first_queued = Clock::now();
    sink.queued += line;
  }
  // A file's lines are picked up by the writer's timed wait, which spares a wake-up for each
  // request.
  if (!sink.file) queued_.notify_one();
}

bool AccessLog::Due(const Sink& sink, Clock::time_point now) const {
  if (sink.queued.empty() || sink.broken) return false;
  // While closing, files are due at once as well, so that a stop drains them.
  return !sink.file || closing_ || sink.queued.size() >= kFileBlock ||
         now >= sink.first_queued + kFlushPeriod;
}

void AccessLog::WriteQueued() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const Clock::time_point now = Clock::now();
    const auto due = std::find_if(sinks_.begin(), sinks_.end(),
                                  [&](const Sink& sink) { return Due(sink, now); });
    if (due == sinks_.end()) {
      if (closing_) return;
      // Needs no predicate: the loop checks Due again after any wake-up, and before waiting, so a
      // notice sent during a write is not missed.
      queued_.wait_for(lock, kFlushPeriod);
      continue;
    }
    Sink& sink = *due;
    const std::string bytes = std::move(sink.queued);
    // A moved-from string has an unspecified value, so it is emptied explicitly before others
    // append to it.
    sink.queued.clear();
    // Lets other threads queue lines during the write. WriteOut may read the sink's fd and file
    // without the lock because neither changes once the writer runs.
    lock.unlock();
    const bool written = WriteOut(sink, bytes);
    lock.lock();
    if (!written) {
      sink.broken = true;
      sink.queued.clear();
    } else if (sink.queued.empty() && sink.dropped > 0) {
      // Stored directly because Queue would lock the mutex already held here. Waiting for an empty
      // queue puts the report after the lines that were accepted.
      sink.queued = DroppedReport(sink.dropped);
      sink.first_queued = Clock::now();
      sink.dropped = 0;
    }
  }
}

bool AccessLog::WriteOut(const Sink& sink, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    pollfd ready{sink.fd, POLLOUT, 0};
    const int polled = poll(&ready, 1, kWritePollMs);
    if (polled < 0 && errno != EINTR) return false;
    // A timeout and an interrupted poll both end here. Until a stop sets give_up_at_ it is the
    // largest time point, so the writer keeps waiting for a stalled reader.
    if (polled <= 0) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (Clock::now() >= give_up_at_) return false;
      continue;
    }
    const std::size_t left = bytes.size() - done;
    const std::size_t chunk = sink.file ? left : std::min(kPipeChunk, left);
    const ssize_t written = write(sink.fd, bytes.data() + done, chunk);
    if (written < 0 && errno != EINTR && errno != EAGAIN) return false;
    // A write may take only part of the chunk; the next round goes on from there.
    if (written > 0) done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace host

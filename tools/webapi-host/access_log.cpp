#include "access_log.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "host.h"
#include "sim/json.h"

namespace host {
namespace {

constexpr std::size_t kFileBuffer = std::size_t{64} * 1024;
constexpr auto kFlushPeriod = std::chrono::seconds(1);

bool Printable(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return lead > 0x20 && lead < 0x7f && lead != '\\';
  // C1 controls, U+0080 to U+009F
  return !(lead == 0xc2 && static_cast<unsigned char>(character[1]) < 0xa0);
}

}  // namespace

std::string LogField(std::string_view text) {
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
    field += "\\x";
    sim::json::AppendHex(static_cast<unsigned char>(text[at]), 2, field);
    ++at;
  }
  return field;
}

AccessLog::AccessLog(const std::string& where) {
  if (where == "off") return;
  if (where.empty() || where == "-") {
    out_ = where.empty() ? stderr : stdout;
    return;
  }
  out_ = std::fopen(where.c_str(), "a");
  if (out_ == nullptr)
    throw HostError("cannot open the access log " + where + ": " + std::strerror(errno));
  own_file_ = true;
  std::setvbuf(out_, nullptr, _IOFBF, kFileBuffer);
  flusher_ = std::thread([this] { FlushEverySecond(); });
}

AccessLog::~AccessLog() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  closing_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  if (own_file_) std::fclose(out_);
}

void AccessLog::Write(const std::string& line) {
  if (out_ == nullptr) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  if (!own_file_) std::fflush(out_);
}

void AccessLog::FlushEverySecond() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closing_.wait_for(lock, kFlushPeriod, [this] { return closed_; })) std::fflush(out_);
}

}  // namespace host

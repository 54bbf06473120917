/*
 * Appends each distinct reply, with its API and method, as one JSON line to the file named in the
 * environment. A set shared by the whole process remembers the lines, and one mutex covers both
 * the lookup and the append. Replies given as raw text are parsed first and then take the same
 * path.
 */
#include "reply_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>

#include "sim/json.h"

namespace reply_log {
namespace {

// Answers null both for bad JSON and for JSON that is not an object. Looking up a member of null
// gives null again, so the caller's type checks cover these cases too.
Json::Value ParsedObject(const std::string& text) {
  try {
    Json::Value value = sim::json::Parse(text, sim::json::Writer::kPerson);
    if (value.isObject()) return value;
  } catch (const std::invalid_argument&) {
  }
  return Json::Value(Json::nullValue);
}

// One write of the whole line to a file opened for appending, so that the lines of processes
// that write at once do not mix.
void Append(const char* path, const std::string& line) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(std::string("cannot open the reply log ") + path);
  const ssize_t written = write(fd, line.data(), line.size());
  close(fd);
  // A short write counts as a failure: writing the rest separately could let another process's
  // line in between.
  if (written != static_cast<ssize_t>(line.size()))
    throw std::runtime_error(std::string("cannot append a reply to ") + path);
}

}  // namespace

void Record(const std::string& api, const std::string& method, const Json::Value& reply) {
  const char* path = std::getenv("OVS_REPLY_LOG");
  if (path == nullptr || *path == '\0') return;
  Json::Value entry(Json::objectValue);
  entry["api"] = api;
  entry["method"] = method;
  entry["reply"] = reply;
  const std::string line = sim::json::Compact(entry, sim::json::Text::kAscii) + "\n";
  static std::mutex mutex;
  static std::set<std::string> written;
  const std::lock_guard<std::mutex> lock(mutex);
  // The key is the whole line, so the same reply from two methods is kept twice, once under each
  // method.
  if (written.insert(line).second) Append(path, line);
}

void RecordTexts(const std::string& request, const std::string& reply, const char* member) {
  const Json::Value call = ParsedObject(request);
  const Json::Value whole = ParsedObject(reply);
  // A missing member gives null, which the isObject test below leaves out.
  const Json::Value answer = member == nullptr ? whole : whole[member];
  if (!call["api"].isString() || !call["method"].isString() || !answer.isObject()) return;
  Record(call["api"].asString(), call["method"].asString(), answer);
}

}  // namespace reply_log

#include "replay.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "fixture.h"
#include "host_error.h"
#include "isolation.h"
#include "sim/faults.h"
#include "sim/faults_json.h"
#include "sim/json.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

// What a child writes in place of the outcome, before its message, when the fixture cannot be
// replayed (a state or faults that the device refuses, no such row).
const char kRefused[] = "!";

// What a child process wrote before it ended, or how it died without finishing.
struct ChildEnd {
  std::optional<std::string> output;
  std::string died;
};

// Runs work in a child process of its own, so that a module that crashes or hangs ends the
// child, not the replay; killed past timeout.
ChildEnd RunInChild(const std::function<std::string()>& work, std::chrono::seconds timeout) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw HostError("cannot make a pipe");
  std::cout.flush();
  const pid_t child = fork();
  if (child < 0) throw HostError("cannot start a child process");
  if (child == 0) {
    EndWithParent();
    close(pipe_fds[0]);
    std::string output;
    try {
      output = work();
    } catch (const std::exception& e) {
      output = std::string(kRefused) + e.what();
    }
    for (std::size_t at = 0; at < output.size();) {
      const ssize_t written = write(pipe_fds[1], output.data() + at, output.size() - at);
      if (written <= 0) _exit(3);
      at += static_cast<std::size_t>(written);
    }
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string output;
  const Clock::time_point deadline = Clock::now() + timeout;
  bool timed_out = false;
  for (char buffer[4096];;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd readable{pipe_fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) == 0) {
      timed_out = true;
      kill(child, SIGKILL);
      break;
    }
    const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return {std::nullopt, "timed out after " + std::to_string(timeout.count()) + " s"};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {std::move(output), ""};
  return {std::nullopt, HowItDied(status)};
}

// The fixture's call on a new device made from its state and faults, as the recording ran it.
std::string ReplayedOutcome(const Fixture& fixture, const Catalog& catalog) {
  const KIVO::APITableEntry& row = catalog.Find(fixture.api, fixture.method);
  sim::Reset();
  sim::ReplaceState(fixture.state);
  const sim::Faults faults = sim::FaultsFromJson(fixture.faults);
  sim::InjectFaults([&faults](sim::Faults& active) { active = faults; });
  const CallOutcome outcome = RunCall(
      row, fixture.params, catalog.ModuleOf(row), Redactor(catalog.Paths()),
      std::make_shared<const sim::DeviceState>(sim::CommittedState()), sim::CallScope::kRecorded);
  return "{" + OutcomeMembers(outcome) + "}";
}

// The lines of before and after, each marked "  " when in both, "- " when only before has it,
// "+ " when only after has it (a longest common subsequence).
std::vector<std::string> LineDiff(const std::vector<std::string>& before,
                                  const std::vector<std::string>& after) {
  const std::size_t n = before.size();
  const std::size_t m = after.size();
  std::vector<std::vector<std::size_t>> common(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      common[i][j] = before[i] == after[j] ? common[i + 1][j + 1] + 1
                                           : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::vector<std::string> lines;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && before[i] == after[j]) {
      lines.push_back("  " + before[i++]);
      ++j;
    } else if (j == m || (i < n && common[i + 1][j] >= common[i][j + 1])) {
      lines.push_back("- " + before[i++]);
    } else {
      lines.push_back("+ " + after[j++]);
    }
  }
  return lines;
}

// Strings as the fixture's line writes them, so that text read back compares alike.
std::vector<std::string> Quoted(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  quoted.reserve(items.size());
  for (const std::string& item : items)
    quoted.push_back(sim::json::Quote(item, sim::json::Text::kAscii));
  return quoted;
}

// What differs between the recorded outcome and the replayed one, one line each, under the
// name of the part that differs.
std::vector<std::string> Differences(const CallOutcome& recorded, const CallOutcome& replayed) {
  std::vector<std::string> lines;
  const auto part = [&lines](const std::string& name, const std::vector<std::string>& before,
                             const std::vector<std::string>& after) {
    if (before == after) return;
    lines.push_back(name + ":");
    for (const std::string& line : LineDiff(before, after)) lines.push_back("  " + line);
  };
  part("status", {std::to_string(recorded.status)}, {std::to_string(replayed.status)});
  part("reply", {recorded.reply}, {replayed.reply});
  part("calls", Quoted(recorded.calls), Quoted(replayed.calls));
  part("log", Quoted(recorded.log), Quoted(replayed.log));
  return lines;
}

// What is wrong with the fixture's replay: nothing when it answered as recorded.
std::vector<std::string> JudgeFreshness(const Fixture& fixture, const Catalog& catalog,
                                        std::chrono::seconds timeout) {
  const std::string call = fixture.api + "." + fixture.method;
  catalog.Find(fixture.api, fixture.method);
  const ChildEnd end = RunInChild([&] { return ReplayedOutcome(fixture, catalog); }, timeout);
  if (!end.output) {
    return {
        call + " died: " + end.died +
        (fixture.outcome ? " (it answered when recorded)" : " (recorded: " + fixture.died + ")")};
  }
  if (end.output->rfind(kRefused, 0) == 0) throw HostError(end.output->substr(1));
  const CallOutcome replayed = ParseOutcome(ParseFixtureJson(*end.output));
  if (!fixture.outcome) return {call + " answered; recorded, it died: " + fixture.died};
  return Differences(*fixture.outcome, replayed);
}

// Once per module file: the build that recorded differs from the one replaying.
void NoteModule(const Fixture& fixture, const Catalog& catalog,
                std::map<std::string, bool>& noted) {
  const std::string& path = catalog.ModuleOf(catalog.Find(fixture.api, fixture.method));
  const ModuleFile replaying = DescribeModule(path);
  const std::string key = fixture.module.file + " " + fixture.module.sha256;
  if (noted[key] || replaying.sha256 == fixture.module.sha256) return;
  noted[key] = true;
  std::cout << "note: recorded with " << fixture.module.file << " sha256 " << fixture.module.sha256
            << ", replayed with " << replaying.file << " sha256 " << replaying.sha256 << "\n";
}

std::vector<std::string> FixtureFiles(const std::string& path) {
  if (!std::filesystem::is_directory(path)) {
    if (!std::filesystem::exists(path)) throw HostError("no fixture file or folder " + path);
    return {path};
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    if (entry.path().extension() == ".jsonl") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int Replay(const std::string& path, const Catalog& catalog, std::chrono::seconds timeout) {
  int passed = 0;
  int failed = 0;
  std::map<std::string, bool> noted;
  for (const std::string& file : FixtureFiles(path)) {
    const std::string states = (std::filesystem::path(file).parent_path() / "states").string();
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      if (line.empty()) continue;
      std::string name = file + ":" + std::to_string(number);
      std::vector<std::string> wrong;
      try {
        const Fixture fixture = ParseFixture(line, states);
        name += " " + fixture.api + "." + fixture.method;
        NoteModule(fixture, catalog, noted);
        wrong = JudgeFreshness(fixture, catalog, timeout);
      } catch (const HostError& e) {
        wrong = {e.what()};
      }
      std::cout << (wrong.empty() ? "ok   " : "FAIL ") << name << "\n";
      for (const std::string& text : wrong) std::cout << "     " << text << "\n";
      ++(wrong.empty() ? passed : failed);
    }
  }
  std::cout << passed << " passed, " << failed << " failed" << std::endl;
  return failed == 0 ? 0 : 1;
}

}  // namespace host

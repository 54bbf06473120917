// TEMPORARY: the device journal and state text until sim/ provides them; removed on merge.
#pragma once

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "sim/device.h"

namespace sim {

// 16 MiB, that is 16,777,216 bytes; the first factor is a std::size_t so that the product is
// computed in that type.
constexpr std::size_t kMaxStateFileBytes = std::size_t{16} * 1024 * 1024;

struct JournalEntry {
  std::string function, args, result;
};

// An empty result leaves out the equals sign: function f with args 1 gives f(1), and with result 0
// it gives f(1) = 0.
inline std::string Encode(const JournalEntry& entry) {
  return entry.function + "(" + entry.args + ")" +
         (entry.result.empty() ? "" : " = " + entry.result);
}

inline std::mutex shim_scope_mutex;
inline std::string shim_state_path;

// Records platform calls for as long as it lives. It holds one global mutex throughout, so scopes
// on different threads wait for each other, and a thread that has one must not open a second. The
// lock is taken before recording starts and, being a member, released after the destructor has
// turned recording off.
class CallScope {
 public:
  CallScope() : lock_(shim_scope_mutex) { RecordCalls(true); }
  ~CallScope() { RecordCalls(false); }
  // Rebuilds the list from Calls() each time, so the reference shows the calls up to now, is
  // overwritten by the next Journal() and dies with the scope.
  const std::vector<JournalEntry>& Journal() const {
    journal_.clear();
    for (const std::string& call : Calls()) {
      const std::size_t open = call.find('(');
      // Expects the form name(args) and drops the last character as the closing parenthesis: for
      // f(1, 2), open is 1 and the size 7, so the args are the 7 - 1 - 2 = 4 characters from index
      // 2.
      journal_.push_back({call.substr(0, open), call.substr(open + 1, call.size() - open - 2), ""});
    }
    return journal_;
  }

 private:
  std::lock_guard<std::mutex> lock_;
  mutable std::vector<JournalEntry> journal_;
};

inline std::string StateText() {
  // A file that cannot be opened yields an empty string, not an exception.
  std::ifstream in(shim_state_path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Tries the new text as a file of its own first, so that text the device refuses never touches the
// real state file. On a refusal the trial file is removed, the device goes back to the old file
// and the caller gets the exception.
inline void ReplaceState(const std::string& text) {
  const std::string trial = shim_state_path + ".check";
  // The unnamed stream is closed at the end of this statement, so the text is in the file before
  // UseStateFile reads it.
  std::ofstream(trial) << text;
  try {
    UseStateFile(trial);
  } catch (...) {
    std::remove(trial.c_str());
    UseStateFile(shim_state_path);
    throw;
  }
  // The trial file lies in the same folder, so the rename replaces the state file in one step and
  // a reader sees either the old text or the new.
  std::rename(trial.c_str(), shim_state_path.c_str());
  UseStateFile(shim_state_path);
}

}  // namespace sim

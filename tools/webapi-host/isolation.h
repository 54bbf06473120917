// Module calls in child processes (serve --isolate), so that a module that crashes or hangs
// ends a child, not the server. A process forked at the start, before any thread, forks the
// children on request (a process with threads cannot safely fork one that goes on running
// code), each under a small supervisor that reports how it ended. Each child runs one call at
// a time; as many children as the server has call runners run calls at once, and a call waits
// for a free one. A child that dies takes only the call it was running, and the next call that
// needs a child starts a new one.
#pragma once

#include <json/value.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalog.h"
#include "fixture.h"
#include "route_table.h"

namespace host {

// In a child process (an isolated call's, a replayed fixture's): from now on it is killed when
// the process that forked it ends, whatever it is doing, so that none outlives the server or the
// replay; what it writes on standard output goes nowhere.
void EndWithParent();

class Isolation {
 public:
  // Forks the process that starts the children; before any other thread starts and before
  // this process takes the state file into use, since the children take it into use themselves.
  Isolation(const Catalog& catalog, std::string state_file, std::size_t children,
            std::chrono::seconds timeout);
  ~Isolation();
  Isolation(const Isolation&) = delete;
  Isolation& operator=(const Isolation&) = delete;

  struct Result {
    std::optional<CallOutcome> outcome;  // none when the child died or was killed
    std::string state;                   // the state file's text of the state the call saw
    std::string died;                    // how: "SIGSEGV", "exit status 1", "timed out after 10 s"
    bool timed_out = false;
  };
  // Runs row (a row of the catalog's) in a child, journaled when recorded; waits for a free
  // child. Throws HostError when no child can be started.
  Result Run(const KIVO::APITableEntry& row, const Json::Value& params, bool recorded);

  std::chrono::seconds Timeout() const { return timeout_; }

 private:
  struct Child {
    int fd = -1;  // -1: none running
    pid_t pid = 0;
    bool busy = false;
    std::string state;  // the last state it told of
  };

  Child& Take();
  void GiveBack(Child& child);
  void Start(Child& child);
  Result Call(Child& child, const std::string& request);
  void End(Child& child);

  const Catalog& catalog_;
  std::string state_file_;
  std::chrono::seconds timeout_;
  int spawner_ = -1;  // the control socket of the process that starts the children
  pid_t spawner_pid_ = 0;
  std::mutex spawn_mutex_;
  std::mutex mutex_;
  std::condition_variable free_;
  std::vector<Child> children_;
};

}  // namespace host

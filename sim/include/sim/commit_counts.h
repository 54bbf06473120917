// The commit cycles of this process, counted by the store itself as it saves the state file, so
// that a load run reads them without a tracer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace sim {

struct CommitCounts {
  std::int64_t saves = 0;  // saves of the state file by commits
  std::int64_t sets = 0;   // changes those saves made durable
  // Cycles back to back: saves whose batch's first change queued before the rename of the
  // save before, each from that rename to its own.
  std::int64_t cycles = 0;
  std::chrono::nanoseconds cycle{0};  // totals over the cycles
  std::chrono::nanoseconds gap{0};    // from the rename before to the start of the write
  std::chrono::nanoseconds write{0};  // totals over the saves
  std::chrono::nanoseconds file_fsync{0};
  std::chrono::nanoseconds rename{0};
  std::chrono::nanoseconds folder_fsync{0};
};

// The counts since the process started or Reset.
CommitCounts CountedCommits();

// One line of them, as key=value means in microseconds: "commit cycles: saves=N ...".
std::string CommitCountsLine(const CommitCounts& counts);

}  // namespace sim

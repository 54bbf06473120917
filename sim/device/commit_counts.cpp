// The commit cycles' counts (sim/commit_counts.h), added to by each leader once its save is
// durable.
#include "sim/commit_counts.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "store.h"

namespace sim {
namespace {

// Adds up how long the steps of the process's saves take and how long passes between one rename
// and the next. A leader calls NoteRename as soon as its file is replaced, then hands the time it
// got back to CountSave once the folder is synced. CountedCommits copies the sums under the mutex,
// so CommitCountsLine can format them without it.
std::mutex counts_mutex;  // a leaf (store.h)
CommitCounts counts;
std::optional<std::chrono::steady_clock::time_point> last_rename;

double MeanMicroseconds(std::chrono::nanoseconds total, std::int64_t count) {
  return count == 0 ? 0.0
                    : static_cast<double>(total.count()) / 1000.0 / static_cast<double>(count);
}

}  // namespace

// Called while the leader still holds the file lock, so renames are noted in order; the first
// after a reset gets no predecessor.
std::optional<SteadyTime> NoteRename(SteadyTime renamed) {
  const std::lock_guard<std::mutex> lock(counts_mutex);
  return std::exchange(last_rename, renamed);
}

void CountSave(const state_file::SaveTimes& times, std::int64_t sets, SteadyTime queued_at,
               std::optional<SteadyTime> previous_rename) {
  const std::lock_guard<std::mutex> lock(counts_mutex);
  ++counts.saves;
  counts.sets += sets;
  counts.write += times.written - times.started;
  counts.file_fsync += times.synced - times.written;
  counts.rename += times.renamed - times.synced;
  counts.folder_fsync += times.folder_synced - times.renamed;
  // A cycle counts only when the batch's first change was already waiting at the previous rename,
  // which keeps idle time out. With that rename at 10 ms, queueing at 8, start at 11 and rename at
  // 15, cycle grows by 5 ms and gap by 1; queued at 12, neither grows.
  if (previous_rename && queued_at < *previous_rename) {
    ++counts.cycles;
    counts.cycle += times.renamed - *previous_rename;
    counts.gap += times.started - *previous_rename;
  }
}

void ResetCommitCounts() {
  const std::lock_guard<std::mutex> lock(counts_mutex);
  counts = {};
  last_rename.reset();
}

CommitCounts CountedCommits() {
  const std::lock_guard<std::mutex> lock(counts_mutex);
  return counts;
}

std::string CommitCountsLine(const CommitCounts& c) {
  // Leaves out the folder sync, which runs after the file lock is released and so can overlap the
  // next save.
  const double steps = MeanMicroseconds(c.write + c.file_fsync + c.rename, c.saves);
  const double cycle = MeanMicroseconds(c.cycle, c.cycles);
  char line[512];
  std::snprintf(line, sizeof line,
                "commit cycles: saves=%lld sets_a_save=%.1f cycles=%lld cycle_us=%.1f "
                "gap_us=%.1f write_us=%.1f file_fsync_us=%.1f rename_us=%.1f "
                "folder_fsync_us=%.1f cycle_over_steps=%.2f",
                static_cast<long long>(c.saves),
                c.saves == 0 ? 0.0 : static_cast<double>(c.sets) / static_cast<double>(c.saves),
                static_cast<long long>(c.cycles), cycle, MeanMicroseconds(c.gap, c.cycles),
                MeanMicroseconds(c.write, c.saves), MeanMicroseconds(c.file_fsync, c.saves),
                MeanMicroseconds(c.rename, c.saves), MeanMicroseconds(c.folder_fsync, c.saves),
                steps == 0.0 ? 0.0 : cycle / steps);
  return line;
}

}  // namespace sim

/*
 * Keeps a remembered view of the state file in step with the file on disk. Reading and saving both
 * end in Took, which records identity, doubt and mark together, so a later CheckFile can weigh the
 * watch's verdict since that mark, then the file's stat, then the link's target. Where those leave
 * doubt, StateAsFileHolds settles it by comparing the text itself.
 */
#include "known_file.h"

#include <algorithm>
#include <ctime>

#include "state_schema.h"

namespace sim {
namespace {

// A file changed this close to when it was read may change again without its stat showing it.
// File systems with whole-second timestamps (FAT's are 2 s apart) show no nanoseconds; the
// others stamp files from the kernel's coarse clock, a tick apart.
constexpr auto kWholeSecondGranularity = std::chrono::seconds(2);

Clock::duration TimestampGranularity(const state_file::Identity& identity) {
  // A fine-grained file system can also show two zeros by chance; the wider window then only makes
  // doubt likelier.
  if (identity.modified.tv_nsec == 0 && identity.changed.tv_nsec == 0)
    return kWholeSecondGranularity;
  // Measured once, on first use: a tick of 4 ms gives 8 ms.
  static const Clock::duration two_ticks = [] {
    timespec tick{};
    clock_getres(CLOCK_REALTIME_COARSE, &tick);
    return 2 * std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(tick.tv_sec) +
                                                           std::chrono::nanoseconds(tick.tv_nsec));
  }();
  return two_ticks;
}

Clock::time_point TimeOf(const timespec& time) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

std::size_t MarkOf(const std::shared_ptr<FileWatch>& watch) {
  return watch ? watch->MarkBeforeRead() : 0;
}

}  // namespace

void KnownFile::Took(const std::optional<state_file::Identity>& taken, Clock::time_point at,
                     std::size_t taken_mark) {
  identity = taken;
  // With whole-second stamps, a file last changed at 10 s and read at 11.5 s is in doubt, since
  // 11.5 < 10 + 2; read at 12 s it is not. A missing file is never in doubt.
  in_doubt = taken && at < std::max(TimeOf(taken->modified), TimeOf(taken->changed)) +
                               TimestampGranularity(*taken);
  mark = taken_mark;
}

FileCheck CheckFile(const KnownFile& view) {
  const FileWatch::Verdict verdict =
      view.watch ? view.watch->ChangesSince(view.mark) : FileWatch::Verdict::kLost;
  // The one answer given without a stat. With no watch the verdict is kLost, so the identity
  // decides.
  if (verdict == FileWatch::Verdict::kUnchanged) return FileCheck::kCurrent;
  if (state_file::Stat(view.path) != view.identity) return FileCheck::kChanged;
  if (verdict == FileWatch::Verdict::kLost && !view.link.empty() &&
      state_file::Resolve(view.link) != view.path)
    return FileCheck::kChanged;  // F5, with no watch of the link
  return view.in_doubt || verdict == FileWatch::Verdict::kMayHaveChanged ? FileCheck::kInDoubt
                                                                         : FileCheck::kCurrent;
}

state_file::SaveTimes SaveOwn(KnownFile& view, TextPtr text,
                              const std::function<void(const state_file::SaveTimes&)>& replaced) {
  // Taken before the write, so it normally precedes the new file's stamps and leaves the view in
  // doubt; a nonzero mark still makes it trusted.
  const Clock::time_point written_at = Clock::now();
  FileWatch* const watch = view.watch.get();
  try {
    return state_file::Save(
        view.path, *text,
        [&](int fd, const std::string& temporary) {
          if (watch != nullptr) watch->ExpectReplacement(fd, temporary);
        },
        [&](const state_file::Identity& identity, const state_file::SaveTimes& so_far) {
          // The view is updated before replaced runs, so even if that throws, view describes the
          // file now in place.
          view.Took(identity, written_at, watch != nullptr ? watch->Replaced() : 0);
          view.text = std::move(text);
          replaced(so_far);
        });
  } catch (...) {
    if (watch != nullptr) watch->ForgetReplacement();
    throw;
  }
}

std::pair<KnownFile, StatePtr> StateAsFileHolds(const KnownFile& known, const StatePtr& committed) {
  // Mark and time come before the read, so a change made during it counts as later than the view.
  const std::size_t mark = MarkOf(known.watch);
  const Clock::time_point read_at = Clock::now();
  std::optional<state_file::Contents> contents = state_file::Read(known.path);
  KnownFile view = known;
  view.Took(contents ? std::optional<state_file::Identity>(contents->identity) : std::nullopt,
            read_at, mark);
  std::string text = contents ? std::move(contents->text) : std::string();
  // A missing file counts as empty text here. Null known text always leads to a parse or a fresh
  // state.
  if (known.text && text == *known.text) return {std::move(view), committed};
  StatePtr state = std::make_shared<const DeviceState>(
      contents ? state_schema::Parse(known.name, text) : state_schema::Fresh());
  view.text = std::make_shared<const std::string>(std::move(text));
  return {std::move(view), std::move(state)};
}

}  // namespace sim

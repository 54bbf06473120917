// What this process knows of the state file, apart from the store that holds it: the identity,
// text and watch's mark of what it last read or wrote, whether the file is still that one
// (rules F1-F5 of store.h), and the file read again or saved as this process's own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "file_watch.h"
#include "sim/state.h"
#include "state_file.h"

namespace sim {

using StatePtr = std::shared_ptr<const DeviceState>;
using TextPtr = std::shared_ptr<const std::string>;
using Clock = std::chrono::system_clock;

// What this process knows of the state file: the identity and text of what it last read or
// wrote, and the watch's mark of when it did.
struct KnownFile {
  std::string path;  // the file read and replaced: a link's target
  std::string link;  // the path given, when it is a symbolic link (F5); else empty
  std::string name;  // how messages name it
  std::optional<state_file::Identity> identity;
  TextPtr text;
  // Without the watch: compare the text, not only the identity, before reusing the state (F2).
  bool in_doubt = false;
  std::shared_ptr<FileWatch> watch;  // null when the file is not watched
  std::size_t mark = 0;              // the watch's (F1)

  // What the view knows of its file from now on (F4): taken, read or written, at `at`, when the
  // file had identity (none: no file), under the watch's mark.
  void Took(const std::optional<state_file::Identity>& taken, Clock::time_point at,
            std::size_t taken_mark);
  // Whether the view is trusted from the moment it was taken (F4).
  bool Trusted() const { return mark != 0 || !in_doubt; }
};
using KnownFilePtr = std::shared_ptr<const KnownFile>;

enum class FileCheck { kCurrent, kInDoubt, kChanged };
// Whether the file is still the one of view (F1, F2, F5).
FileCheck CheckFile(const KnownFile& view);

// Saves text as the file of view, as this process's own replacement, which the watch does not
// take for a change (F1); view then describes the new file. replaced runs as soon as the file
// is replaced (S4), before the rename is made durable (S5), with the save's times so far.
state_file::SaveTimes SaveOwn(KnownFile& view, TextPtr text,
                              const std::function<void(const state_file::SaveTimes&)>& replaced);

// The state of the file as it is now, given what was known of it: reused when its text is the
// same, parsed when not. A missing file reads as a new device.
std::pair<KnownFile, StatePtr> StateAsFileHolds(const KnownFile& known, const StatePtr& committed);

}  // namespace sim

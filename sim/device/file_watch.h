// The state file watched through inotify: whether it may have changed since a view of it was
// taken, told without a stat and without a time window, where every change of it goes through
// this kernel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A save of this process under way, as the watch sees its events.
struct OwnReplacement {
  std::string temporary;                // the temporary file's name in the folder
  int wd = -1;                          // the temporary file's own watch
  std::optional<std::uint32_t> cookie;  // of its rename away from the temporary name
  bool renamed = false;                 // over the file, under cookie
  bool moved_itself = false;            // its own watch saw it move
  bool closed = false;                  // its own watch saw fd closed
  bool meddled = false;                 // something else happened to it
  std::size_t mark = 0;
};

// Watches the file's name in its folder, the file itself (so that an edit through another
// link or a bind mount is seen too) and the folders above it. Each change that may concern the
// file moves the watch's mark; a view taken at a mark is current while the mark stays. The
// process's own replacement of the file by a save moves the mark once, to the new file's view.
// Once the watch is lost (the folder moved, a watch could not be made, or after its queue
// overflowed the folders are not the ones watched), it vouches for nothing, and the file's stat
// is the only sign of a change.
class FileWatch {
 public:
  // A watch of path (a regular file or nothing yet, not a link), or null when none can be had:
  // no inotify, or a file system that may be changed behind this kernel's back. With link, the
  // symbolic link that leads to path is watched too, in its folder: the link replaced or
  // removed moves the mark. None when the link leads there through another link.
  static std::shared_ptr<FileWatch> Start(const std::string& path, const std::string& link);
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  ~FileWatch();

  // The mark of a view read from now on, taken before the file is read: the file's own watch
  // moves to the file now at the path. 0 once the watch is lost.
  std::size_t MarkBeforeRead();

  enum class Verdict { kUnchanged, kMayHaveChanged, kLost };
  // Whether the file may have changed since mark; no file I/O. A thread that asks after an
  // event was read by another knows of it. One poll of the descriptor, unless this thread's
  // event loop reads the watch (F6): then no system call. Between this process's own rename
  // and the end of its save, the mark just before that rename is unchanged too (F1).
  Verdict ChangesSince(std::size_t mark);

  // For an event loop that waits on the watch (F6): a duplicate of the descriptor, the
  // caller's to close; -1 when the watch is lost or not this process's.
  int DuplicateDescriptor() const;
  // When that descriptor is readable: reads and handles what is queued. False once the watch
  // is lost, when the loop lets go of it.
  bool DrainForLoop();
  // From now on this thread's event loop reads watch (null: none), as F6 has it.
  static void ReadByThisThreadsLoop(const FileWatch* watch);
  // Whether this thread's loop reads a watch.
  static bool ThisThreadsLoopReads();
  // Whether a look on this thread, whose loop reads a watch or none, met another watch since
  // the loop last took one: the loop then takes the current one.
  static bool ThisThreadsLoopBehind();

  // A save of this process: once the text is written to the temporary file fd at temporary,
  // beside the file, and before it is renamed over the file.
  void ExpectReplacement(int fd, const std::string& temporary);
  // Once that rename is done and fd closed: the mark of the new file's view, or 0 when the
  // events do not show exactly this replacement.
  std::size_t Replaced();
  // A save that did not get as far as Replaced.
  void ForgetReplacement();

  // From now on the watch vouches for nothing and holds no descriptor.
  void Stop();

 private:
  FileWatch(int fd, std::string path, const std::string& link, unsigned forks_at_start);
  bool Inherited() const;  // by a child of the process that made it
  bool WatchFolders();
  bool WatchLinkFolder();
  void Drain();
  bool Queued() const;  // polled, for a thread whose loop does not read this watch
  void Handle(int wd, std::uint32_t mask, std::uint32_t cookie, std::string_view name);
  bool HandleAtLink(int wd, std::uint32_t mask, std::string_view name);
  void HandleInFolder(std::uint32_t mask, std::uint32_t cookie, std::string_view name);
  bool HandleOfReplacement(std::uint32_t mask);
  bool OwnInFolder(std::uint32_t mask, std::uint32_t cookie, std::string_view name);
  void WatchInode(int wd);
  void LoseWatch();
  void Overflowed();
  Verdict JudgeFreshness(std::size_t mark) const;

  std::mutex mutex_;  // orders the reads of fd_ and what they change
  const int fd_;
  const std::string path_;
  const std::string name_;  // the file's name in its folder
  const unsigned forks_at_start_;
  std::string folder_;           // the file's folder, as first watched
  const std::string link_path_;  // the link that leads to the file; empty: none
  const std::string link_;       // its name in its folder
  std::string link_folder_;      // the link's folder, as first watched
  int link_folder_wd_ = -1;
  std::atomic<bool> overflowed_{false};  // until the folders are watched again
  int folder_wd_ = -1;
  int inode_wd_ = -1;                 // the file's own watch; -1 while there is no file
  std::vector<int> above_wds_;        // the folders above the file's
  std::atomic<std::size_t> mark_{1};  // a count, as the store's generation is
  // The mark this process's own rename moved the watch to, until the save is done; 0: none.
  std::atomic<std::size_t> own_rename_mark_{0};
  std::atomic<int> draining_{0};  // threads reading or handling events
  std::atomic<bool> lost_{false};
  std::optional<OwnReplacement> replacement_;
};

}  // namespace sim

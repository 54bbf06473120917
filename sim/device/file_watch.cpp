#include "file_watch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace sim {
namespace {

namespace fs = std::filesystem;

// The file's name in its folder: every way another file can come to stand at it, or none. What
// is done to the file that stands there is its own watch's to see, which is on it from the
// first read: the folder's writes and touches would only add each save's temporary file's
// (its mode set, its text written and its descriptor closed) to what every look is told of.
// Events of a child unlinked meanwhile (a replaced file still held open) are not the file's.
constexpr std::uint32_t kFolderEvents = IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// The file itself, whichever of its names or mounts it is changed through.
constexpr std::uint32_t kFileEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// A folder above: moved or removed, the path names another file.
constexpr std::uint32_t kAboveEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Lost: the queue overflowed, or the folder itself went.
constexpr std::uint32_t kFolderLost = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

constexpr std::uint32_t kUbifsMagic = 0x24051905;  // not in every kernel's headers

// File systems whose files change only through the kernel they are mounted on, which tells
// its watches of every change (EXT4_SUPER_MAGIC is ext2's and ext3's too). Network and
// user-space file systems are not among them, nor overlayfs, whose layers are changed unseen
// through their own mounts.
constexpr std::array<std::uint32_t, 7> kTrustedFileSystems = {
    EXT4_SUPER_MAGIC, TMPFS_MAGIC,       XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC,
    F2FS_SUPER_MAGIC, JFFS2_SUPER_MAGIC, kUbifsMagic,
};

// Counts the forks this process came from. A child shares its parent's inotify instance, and an
// event one of them reads the other never sees: in a child, a watch of its parent vouches for
// nothing and is never read. Its mutex is not taken either, since another thread of the parent
// may have held it at the fork.
std::atomic<unsigned> forks{0};

void CountFork() { forks.fetch_add(1, std::memory_order_relaxed); }

unsigned Forks() {
  static const bool counting = pthread_atfork(nullptr, nullptr, CountFork) == 0;
  return counting ? forks.load(std::memory_order_relaxed) : ~0U;
}

// The watch this thread's event loop reads (F6), and whether a look met another since.
struct ThreadLoop {
  bool runs = false;  // the thread runs a loop that takes the current watch when behind
  const FileWatch* reads = nullptr;
  bool behind = false;
};
thread_local ThreadLoop thread_loop;

bool OnTrustedFileSystem(const std::string& path) {
  struct statfs info {};
  if (statfs(path.c_str(), &info) != 0) return false;
  // f_type is signed on some targets; the magic numbers are 32 bits.
  const auto type = static_cast<std::uint32_t>(info.f_type);
  return std::find(kTrustedFileSystems.begin(), kTrustedFileSystems.end(), type) !=
         kTrustedFileSystems.end();
}

// Whether link leads to path itself, not through another link.
bool LeadsStraightTo(const std::string& link, const std::string& path) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  return !error && (target.is_absolute() ? target : fs::path(link).parent_path() / target) == path;
}

// The canonical folder of path, or empty when the path to it is not canonical: through a link,
// a change of the link would not be seen.
std::string CanonicalFolder(const std::string& path) {
  std::error_code error;
  const fs::path folder = fs::absolute(path, error).parent_path();
  if (error || fs::canonical(folder, error) != folder.lexically_normal() || error) return {};
  return folder.string();
}

}  // namespace

std::shared_ptr<FileWatch> FileWatch::Start(const std::string& path, const std::string& link) {
  const unsigned forks_at_start = Forks();
  if (forks_at_start == ~0U) return nullptr;
  if (!link.empty() && !LeadsStraightTo(link, path)) return nullptr;
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  std::shared_ptr<FileWatch> watch(new FileWatch(fd, path, link, forks_at_start));
  if (!watch->WatchFolders()) return nullptr;
  return watch;
}

FileWatch::FileWatch(int fd, std::string path, const std::string& link, unsigned forks_at_start)
    : fd_(fd),
      path_(std::move(path)),
      name_(fs::path(path_).filename().string()),
      forks_at_start_(forks_at_start),
      link_path_(link),
      link_(fs::path(link).filename().string()) {}

bool FileWatch::Inherited() const { return Forks() != forks_at_start_; }

FileWatch::~FileWatch() { close(fd_); }

// The folders by their canonical paths only. Again after an overflow, when the folders must be
// the ones watched before. The link's folder adds its events to any it is watched for already.
bool FileWatch::WatchFolders() {
  if (folder_.empty()) folder_ = CanonicalFolder(path_);
  if (folder_.empty()) return false;
  if (!OnTrustedFileSystem(folder_)) return false;
  const int folder_wd = inotify_add_watch(fd_, folder_.c_str(), kFolderEvents);
  if (folder_wd < 0 || (folder_wd_ >= 0 && folder_wd != folder_wd_)) return false;
  folder_wd_ = folder_wd;
  std::vector<int> above_wds;
  for (fs::path above = fs::path(folder_).parent_path();; above = above.parent_path()) {
    const int wd = inotify_add_watch(fd_, above.c_str(), kAboveEvents);
    if (wd < 0 || wd == folder_wd_) return false;
    above_wds.push_back(wd);
    if (above == above.parent_path()) break;
  }
  if (!above_wds_.empty() && above_wds != above_wds_) return false;
  above_wds_ = std::move(above_wds);
  return link_.empty() || WatchLinkFolder();
}

bool FileWatch::WatchLinkFolder() {
  if (link_folder_.empty()) link_folder_ = CanonicalFolder(link_path_);
  if (link_folder_.empty()) return false;
  const int wd = inotify_add_watch(fd_, link_folder_.c_str(), kFolderEvents | IN_MASK_ADD);
  if (wd < 0 || (link_folder_wd_ >= 0 && wd != link_folder_wd_)) return false;
  link_folder_wd_ = wd;
  return true;
}

std::size_t FileWatch::MarkBeforeRead() {
  if (Inherited()) return 0;
  const std::lock_guard<std::mutex> lock(mutex_);
  Drain();
  if (overflowed_ && WatchFolders()) overflowed_ = false;
  if (overflowed_) LoseWatch();
  if (lost_) return 0;
  const int wd = inotify_add_watch(fd_, path_.c_str(), kFileEvents | IN_DONT_FOLLOW);
  if (wd < 0 && errno != ENOENT) {
    LoseWatch();
    return 0;
  }
  WatchInode(wd);
  // A link at the path is followed by the read, to a file whose replacement is not seen.
  struct stat info {};
  if (wd >= 0 &&
      (lstat(path_.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || !OnTrustedFileSystem(path_))) {
    LoseWatch();
    return 0;
  }
  return mark_;
}

// Without the mutex while nothing is queued and no other thread is reading what was: the
// network threads ask at every call, and would otherwise wait for each other's reads. On a
// thread whose event loop reads the watch, what is queued is the loop's to read (F6).
FileWatch::Verdict FileWatch::ChangesSince(std::size_t mark) {
  if (Inherited() || lost_) return Verdict::kLost;
  const bool loop_reads = thread_loop.reads == this;
  if (!loop_reads && thread_loop.runs) thread_loop.behind = true;
  if ((loop_reads || !Queued()) && draining_ == 0) return JudgeFreshness(mark);
  const std::lock_guard<std::mutex> lock(mutex_);
  Drain();
  return JudgeFreshness(mark);
}

bool FileWatch::Queued() const {
  pollfd queued{fd_, POLLIN, 0};
  return poll(&queued, 1, 0) != 0;
}

int FileWatch::DuplicateDescriptor() const {
  if (Inherited() || lost_) return -1;
  return fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

bool FileWatch::DrainForLoop() {
  if (Inherited()) return false;
  const std::lock_guard<std::mutex> lock(mutex_);
  Drain();
  return !lost_;
}

void FileWatch::ReadByThisThreadsLoop(const FileWatch* watch) {
  thread_loop.runs = true;
  thread_loop.reads = watch;
  thread_loop.behind = false;
}

bool FileWatch::ThisThreadsLoopReads() { return thread_loop.reads != nullptr; }

bool FileWatch::ThisThreadsLoopBehind() { return thread_loop.behind; }

FileWatch::Verdict FileWatch::JudgeFreshness(std::size_t mark) const {
  if (lost_) return Verdict::kLost;
  const std::size_t now = mark_;
  const bool only_own_rename = mark + 1 == now && now == own_rename_mark_;
  return mark != 0 && (mark == now || only_own_rename) && !overflowed_ ? Verdict::kUnchanged
                                                                       : Verdict::kMayHaveChanged;
}

void FileWatch::ExpectReplacement(int fd, const std::string& temporary) {
  if (Inherited()) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  Drain();  // what came before is no part of it
  if (lost_) return;
  // The temporary file itself, whatever is at its name.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int wd = inotify_add_watch(fd_, self.c_str(), kFileEvents);
  if (wd < 0) return LoseWatch();
  replacement_.emplace();
  replacement_->temporary = fs::path(temporary).filename().string();
  replacement_->wd = wd;
}

std::size_t FileWatch::Replaced() {
  if (Inherited()) return 0;
  const std::lock_guard<std::mutex> lock(mutex_);
  Drain();
  if (!replacement_) return 0;
  const OwnReplacement replacement = std::move(*replacement_);
  replacement_.reset();
  own_rename_mark_ = 0;
  if (replacement.renamed && replacement.moved_itself && !replacement.meddled)
    return replacement.mark;
  if (!replacement.renamed) inotify_rm_watch(fd_, replacement.wd);
  ++mark_;
  return 0;
}

void FileWatch::ForgetReplacement() {
  if (Inherited()) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  Drain();
  if (!replacement_) return;
  if (!replacement_->renamed) inotify_rm_watch(fd_, replacement_->wd);
  replacement_.reset();
  own_rename_mark_ = 0;
  ++mark_;
}

void FileWatch::Stop() {
  if (Inherited()) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  LoseWatch();
}

// Reads every event queued, without waiting. While it reads, Since takes the mutex, so that no
// thread answers before what was read is handled.
void FileWatch::Drain() {
  ++draining_;
  alignas(inotify_event) char buffer[4096];
  while (!lost_) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      if (got == 0 || errno != EAGAIN) LoseWatch();
      break;
    }
    for (ssize_t at = 0; at < got && !lost_;) {
      inotify_event event{};
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      Handle(event.wd, event.mask, event.cookie,
             std::string_view(name, event.len == 0 ? 0 : strnlen(name, event.len)));
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  --draining_;
}

void FileWatch::Handle(int wd, std::uint32_t mask, std::uint32_t cookie, std::string_view name) {
  if ((mask & IN_Q_OVERFLOW) != 0) return Overflowed();
  if (wd == link_folder_wd_ && HandleAtLink(wd, mask, name)) return;
  if (wd == folder_wd_) return HandleInFolder(mask, cookie, name);
  if (replacement_ && wd == replacement_->wd && HandleOfReplacement(mask)) return;
  if (wd == inode_wd_) {
    if ((mask & IN_IGNORED) != 0) inode_wd_ = -1;
    ++mark_;
    return;
  }
  if (std::find(above_wds_.begin(), above_wds_.end(), wd) != above_wds_.end()) LoseWatch();
  // Otherwise a watch let go of: a file that is no longer this one.
}

// The link's folder: the link replaced or removed moves the mark, and the folder gone loses the
// watch; its other events (the folder's own, a change of another child) are nothing to the
// link. Its other children are the file's folder's to judge when it is that folder.
bool FileWatch::HandleAtLink(int wd, std::uint32_t mask, std::string_view name) {
  if (name == link_) {
    ++mark_;
    return true;
  }
  if (name.empty() && (mask & kFolderLost) != 0) LoseWatch();
  return name.empty() || wd != folder_wd_;
}

void FileWatch::HandleInFolder(std::uint32_t mask, std::uint32_t cookie, std::string_view name) {
  if ((mask & kFolderLost) != 0) return LoseWatch();
  if (replacement_ && OwnInFolder(mask, cookie, name)) return;
  if (name == name_) ++mark_;
}

// The folder's events of this process's own save, seen in the order the kernel gives them: the
// temporary file renamed away and, with the same cookie, onto the file's name.
bool FileWatch::OwnInFolder(std::uint32_t mask, std::uint32_t cookie, std::string_view name) {
  OwnReplacement& replacement = *replacement_;
  if (name == replacement.temporary) {
    if ((mask & IN_MOVED_FROM) != 0 && !replacement.cookie) {
      replacement.cookie = cookie;
    } else {
      replacement.meddled = true;
    }
    return true;
  }
  if (name != name_) return false;
  if ((mask & IN_MOVED_TO) != 0 && replacement.cookie == cookie && !replacement.renamed) {
    replacement.renamed = true;
    WatchInode(replacement.wd);
    replacement.mark = ++mark_;
    if (!replacement.meddled) own_rename_mark_ = replacement.mark;
    return true;
  }
  return false;
}

// The temporary file's own events of the save: its move, after the folder's rename, and its
// close. Anything else before the rename is meddling; after it, a change of the file.
bool FileWatch::HandleOfReplacement(std::uint32_t mask) {
  OwnReplacement& replacement = *replacement_;
  if (!replacement.renamed) {
    replacement.meddled = true;
    return true;
  }
  if ((mask & IN_MOVE_SELF) != 0 && !replacement.moved_itself) {
    replacement.moved_itself = true;
    return true;
  }
  if ((mask & IN_CLOSE_WRITE) != 0 && !replacement.closed) {
    replacement.closed = true;
    return true;
  }
  return false;
}

// Events were dropped: no view is current, and none is until the folders are found to be the
// ones watched (Mark); a save under way is not recognised.
void FileWatch::Overflowed() {
  overflowed_ = true;
  ++mark_;
  if (replacement_) replacement_->meddled = true;
}

// Makes wd (-1: none) the file's own watch, letting go of the one before.
void FileWatch::WatchInode(int wd) {
  if (inode_wd_ >= 0 && inode_wd_ != wd) inotify_rm_watch(fd_, inode_wd_);
  inode_wd_ = wd;
}

// The descriptor stays open while the watch lives, since Since polls it without the mutex.
void FileWatch::LoseWatch() {
  if (lost_) return;
  lost_ = true;
  for (const int wd : above_wds_) inotify_rm_watch(fd_, wd);
  for (const int wd :
       {folder_wd_, inode_wd_, link_folder_wd_, replacement_ ? replacement_->wd : -1})
    if (wd >= 0) inotify_rm_watch(fd_, wd);
  replacement_.reset();
}

}  // namespace sim

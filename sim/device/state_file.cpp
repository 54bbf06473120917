#include "state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "sim/device_errors.h"
#include "sim/faults.h"

namespace sim {
namespace state_file {
namespace {

constexpr mode_t kPrivateFile = 0600;
constexpr int kMaxLinks = 40;  // as the kernel's own limit on links in one lookup
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

std::string SystemError(const std::string& what, const std::string& file, int error = errno) {
  return "cannot " + what + " " + file + ": " + std::strerror(error);
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

Identity IdentityOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

struct stat ExpectRegular(int fd, const std::string& file, const std::string& what) {
  struct stat info {};
  if (fstat(fd, &info) != 0) throw StateError(SystemError("examine " + what, file));
  if (!S_ISREG(info.st_mode))
    throw StateError(what + " " + file + " is " + KindOf(info.st_mode) + ", not a regular file");
  return info;
}

StateError TooLarge(const std::string& path) {
  return StateError(MessageName(path) + " is " + TooLargeText());
}

std::string ReadAll(int fd, const std::string& path, std::size_t expected) {
  std::string text;
  text.reserve(expected);
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return text;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw StateError(SystemError("read state file", path));
    }
    if (text.size() + static_cast<std::size_t>(got) > kMaxStateFileBytes) throw TooLarge(path);
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

bool WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno != EINTR) return false;
    if (written > 0) done += static_cast<std::size_t>(written);
  }
  return true;
}

// The mode a new file gets: that of the file it replaces, or private to its owner.
mode_t ModeFor(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
  return kPrivateFile;
}

// The temporary file is made fresh under the exclusive lock, so whatever stands at its name
// is left over from a save that did not finish, or was put there by someone else: it is
// removed (a link itself, never its target), and never written through.
int CreateTemporary(const std::string& temporary) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(temporary.c_str(), flags, kPrivateFile);
  if (fd < 0 && errno == EEXIST && unlink(temporary.c_str()) == 0)
    fd = open(temporary.c_str(), flags, kPrivateFile);
  if (fd < 0) throw StateError(SystemError("create", temporary));
  return fd;
}

[[noreturn]] void Abandon(const std::string& temporary, const std::string& message) {
  unlink(temporary.c_str());
  throw StateError(message);
}

// Makes a rename in the folder durable. Some file systems cannot sync a folder; the file is
// whole either way.
void SyncFolder(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const Descriptor directory(
      open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Get() >= 0) fsync(directory.Get());
}

using SteadyClock = std::chrono::steady_clock;

// While the lock is held by another process it is looked at again at growing intervals up to
// the longest, so that a stopping process can give up its wait.
constexpr auto kFirstLockPause = std::chrono::microseconds(100);
constexpr auto kLongestLockPause = std::chrono::milliseconds(5);

// Asked only while the lock is busy; a mutex, since a 64-bit atomic is no atomic instruction on
// the 32-bit target.
std::mutex abandon_mutex;
SteadyClock::time_point abandon_waits_at = SteadyClock::time_point::max();

SteadyClock::time_point AbandonWaitsAt() {
  const std::lock_guard<std::mutex> lock(abandon_mutex);
  return abandon_waits_at;
}

SteadyClock::duration LockWaitLimit() {
  const std::optional<std::chrono::milliseconds>& limit = ActiveFaults()->lock_wait_limit;
  return limit ? SteadyClock::duration(*limit) : SteadyClock::duration(kLockWaitLimit);
}

// Waits while another process holds the lock, until the process stops or the wait's limit.
void Acquire(int fd, int operation, const std::string& file) {
  SteadyClock::duration pause = kFirstLockPause;
  std::optional<SteadyClock::time_point> limit;
  while (flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw StateError(SystemError("lock", file));
    const SteadyClock::time_point now = SteadyClock::now();
    if (!limit) limit = now + LockWaitLimit();
    const SteadyClock::time_point deadline = AbandonWaitsAt();
    const std::string gave_up = "gave up waiting for the state file's lock, which another process";
    if (now >= deadline) throw LockWaitAbandoned(gave_up + " holds: the server is stopping");
    if (now >= *limit) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(LockWaitLimit());
      throw LockWaitAbandoned(gave_up + " has held for " + std::to_string(waited.count()) +
                              " ms (stopped while it holds it?); try again later");
    }
    std::this_thread::sleep_for(std::min({pause, deadline - now, *limit - now}));
    pause = std::min<SteadyClock::duration>(pause * 2, kLongestLockPause);
  }
}

std::atomic<int> saves_until_failure{0};

// False for the save FailSave names, as though the disk were full.
bool SaveAllowed() {
  int left = saves_until_failure.load();
  while (left > 0 && !saves_until_failure.compare_exchange_weak(left, left - 1)) {
  }
  if (left != 1) return true;
  errno = ENOSPC;
  return false;
}

// One for each state file this process has locked, kept while the process runs.
std::shared_mutex& InProcessLock(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<std::shared_mutex>> locks;
  const std::lock_guard<std::mutex> guard(mutex);
  std::unique_ptr<std::shared_mutex>& lock = locks[path];
  if (!lock) lock = std::make_unique<std::shared_mutex>();
  return *lock;
}

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

bool operator==(const Identity& a, const Identity& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed);
}

bool operator!=(const Identity& a, const Identity& b) { return !(a == b); }

std::optional<Identity> Stat(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw StateError(SystemError("examine state file", path));
  }
  return IdentityOf(info);
}

Lock::InProcess::InProcess(const std::string& path, Kind kind)
    : lock_(InProcessLock(path)), kind_(kind) {
  if (kind_ == kShared) {
    lock_.lock_shared();
  } else {
    lock_.lock();
  }
}

Lock::InProcess::~InProcess() {
  if (kind_ == kShared) {
    lock_.unlock_shared();
  } else {
    lock_.unlock();
  }
}

// Opened without blocking and without following a link, so that neither a FIFO nor a link
// planted at the lock's name can hold or steer a process.
Lock::Lock(const std::string& path, Kind kind)
    : in_process_(path, kind),
      file_(open((path + ".lock").c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 ModeFor(path))) {
  const std::string file = path + ".lock";
  if (file_.Get() < 0) throw StateError(SystemError("open the lock file", file));
  ExpectRegular(file_.Get(), file, "the lock file");
  Acquire(file_.Get(), kind == kShared ? LOCK_SH : LOCK_EX, file);
}

std::optional<Contents> Read(const std::string& path) {
  const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw StateError(SystemError("open state file", path));
  }
  const struct stat info = ExpectRegular(file.Get(), path, "state file");
  if (static_cast<std::size_t>(info.st_size) > kMaxStateFileBytes) throw TooLarge(path);
  std::string text = ReadAll(file.Get(), path, static_cast<std::size_t>(info.st_size));
  struct stat after {};
  fstat(file.Get(), &after);
  return Contents{std::move(text), IdentityOf(after)};
}

SaveTimes Save(const std::string& path, const std::string& text,
               const std::function<void(int, const std::string&)>& written,
               const std::function<void(const Identity&, const SaveTimes&)>& replaced) {
  SaveTimes times{};
  times.started = SteadyClock::now();
  const std::string temporary = path + ".tmp";
  const mode_t mode = ModeFor(path);
  struct stat saved {};
  {
    const Descriptor file(CreateTemporary(temporary));
    if (fchmod(file.Get(), mode) != 0)
      Abandon(temporary, SystemError("set the mode of", temporary));
    if (!WriteAll(file.Get(), text) || !SaveAllowed())
      Abandon(temporary, SystemError("write", temporary));
    written(file.Get(), temporary);
    times.written = SteadyClock::now();
    if (fsync(file.Get()) != 0) Abandon(temporary, SystemError("write", temporary));
    times.synced = SteadyClock::now();
    if (rename(temporary.c_str(), path.c_str()) != 0)
      Abandon(temporary, SystemError("replace state file", path));
    // Taken after the rename, which changes the file's change time.
    if (fstat(file.Get(), &saved) != 0) throw StateError(SystemError("examine state file", path));
    times.renamed = SteadyClock::now();
  }
  replaced(IdentityOf(saved), times);
  SyncFolder(path);
  times.folder_synced = SteadyClock::now();
  return times;
}

void ExpectUsable(const std::string& path, const std::string& name) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode))
      throw StateError(name + " is " + KindOf(info.st_mode) + ", not a regular file");
    return;
  }
  if (errno != ENOENT) throw StateError(SystemError("examine", name));
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::string folder = parent.empty() ? "." : parent.string();
  if (stat(folder.c_str(), &info) != 0)
    throw StateError(name + ": its folder " + folder + " cannot be used: " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode))
    throw StateError(name + ": " + folder + " is " + KindOf(info.st_mode) + ", not a folder");
}

std::string MessageName(const std::string& path) { return "state file " + path; }

std::string TooLargeText() {
  return "larger than " + std::to_string(kMaxStateFileBytes) + " bytes";
}

std::string Resolve(const std::string& path) {
  std::filesystem::path resolved = path;
  for (int links = 0; links < kMaxLinks; ++links) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(resolved, error)))
      return resolved.string();
    const std::filesystem::path target = std::filesystem::read_symlink(resolved, error);
    if (error) throw StateError("cannot follow " + resolved.string() + ": " + error.message());
    resolved = target.is_absolute() ? target : resolved.parent_path() / target;
  }
  throw StateError("state file " + path + ": too many symbolic links");
}

}  // namespace state_file

void FailSave(int nth) { state_file::saves_until_failure = nth; }

void AbandonLockWaitsAt(std::chrono::steady_clock::time_point deadline) {
  const std::lock_guard<std::mutex> lock(state_file::abandon_mutex);
  state_file::abandon_waits_at = deadline;
}

}  // namespace sim

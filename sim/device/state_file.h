// The state file's durable I/O: the lock that processes share, reading a file that is safe to
// read, and replacing it atomically. What the text means is state_schema's.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>

namespace sim {
namespace state_file {

// What stat tells of a file, to see whether it changed since it was read.
struct Identity {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
  timespec changed;
};
bool operator==(const Identity& a, const Identity& b);
bool operator!=(const Identity& a, const Identity& b);

// The file's identity, or nullopt when there is none.
std::optional<Identity> Stat(const std::string& path);

// A file descriptor, closed with the object; negative when there is none.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// An flock on PATH.lock, held for the object's life. The lock has a file of its own because
// the state file itself is replaced on every save; it is never reached through a link and
// must be a regular file.
class Lock {
 public:
  enum Kind { kShared, kExclusive };
  Lock(const std::string& path, Kind kind);

 private:
  // The same lock among the threads of this process, taken first: they wait for each other
  // here, woken as soon as it is free, so that the file's lock, looked at again at intervals
  // while busy, only ever waits for another process.
  class InProcess {
   public:
    InProcess(const std::string& path, Kind kind);
    ~InProcess();
    InProcess(const InProcess&) = delete;
    InProcess& operator=(const InProcess&) = delete;

   private:
    std::shared_mutex& lock_;
    const Kind kind_;
  };

  InProcess in_process_;
  Descriptor file_;  // released before in_process_
};

struct Contents {
  std::string text;
  Identity identity;  // of the file the text was read from
};

// The file's text, or nullopt when there is no file. Throws StateError when it is not a regular
// file, is larger than kMaxStateFileBytes, or cannot be read.
std::optional<Contents> Read(const std::string& path);

// When a save began and when each of its steps ended.
struct SaveTimes {
  std::chrono::steady_clock::time_point started, written, synced, renamed, folder_synced;
};

// Writes text to a new temporary file beside path, syncs it and renames it over the file, so
// that the file is always either the old or the new state, then makes the rename durable. The
// new file keeps the mode of the one it replaces; a first file is private to its owner.
// written gets the temporary file's descriptor and path once the text is written, before it is
// synced and renamed; replaced gets the new file's identity and the times so far as soon as the
// rename is done and the temporary file closed, before the rename is durable.
SaveTimes Save(const std::string& path, const std::string& text,
               const std::function<void(int, const std::string&)>& written,
               const std::function<void(const Identity&, const SaveTimes&)>& replaced);

// Throws StateError unless path can hold a state file: a regular file, or nothing in a folder
// that exists. Checked before the lock file is made beside it.
void ExpectUsable(const std::string& path, const std::string& name);

// How messages name the state file at path.
std::string MessageName(const std::string& path);

// What messages say of a text too large for a state file: "larger than N bytes".
std::string TooLargeText();

// Where a path that may be a symbolic link leads: the file to read, lock and replace.
std::string Resolve(const std::string& path);

}  // namespace state_file
}  // namespace sim

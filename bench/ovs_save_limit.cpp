// The disk's limit for saves of a state file, pipelined: the file's own text written to a
// temporary file beside it, synced and renamed over it, again and again for the time given,
// each rename made durable by the folder's fsync on a thread of its own while the next save
// is written, as the commits overlap them. No state is parsed, changed or rendered.
//
//   ovs_save_limit STATE_FILE SECONDS
//
// Prints "saves=COUNT seconds=SECONDS rate=SAVES_A_SECOND".
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "save_rate.h"

namespace {

// Syncs the folder once for every rename it is told of, the latest first: renames told while
// one sync runs are made durable by the next.
class FolderSyncs {
 public:
  explicit FolderSyncs(const std::string& folder)
      : folder_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        thread_([this] { Run(); }) {}
  FolderSyncs(const FolderSyncs&) = delete;
  FolderSyncs& operator=(const FolderSyncs&) = delete;
  ~FolderSyncs() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
    close(folder_);
  }
  void Renamed() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++renamed_;
    }
    changed_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (long synced = 0;;) {
      changed_.wait(lock, [&] { return stopping_ || renamed_ != synced; });
      if (renamed_ == synced) return;
      synced = renamed_;
      lock.unlock();
      fsync(folder_);
      lock.lock();
    }
  }

  const int folder_;
  std::mutex mutex_;
  std::condition_variable changed_;
  long renamed_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

bool SaveOnce(const std::string& path, const std::string& temporary, const std::string& text) {
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  close(fd);
  return written && rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ovs_save_limit STATE_FILE SECONDS\n");
    return 2;
  }
  const std::string path = argv[1];
  std::ifstream file(path);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file) {
    std::fprintf(stderr, "ovs_save_limit: cannot read %s\n", path.c_str());
    return 1;
  }
  const std::size_t slash = path.rfind('/');
  const std::string temporary = path + ".tmp";
  const auto duration = std::chrono::seconds(std::atoi(argv[2]));
  const auto start = std::chrono::steady_clock::now();
  long saves = 0;
  {
    FolderSyncs syncs(slash == std::string::npos ? "." : path.substr(0, slash));
    for (auto now = start; now - start < duration; now = std::chrono::steady_clock::now()) {
      if (!SaveOnce(path, temporary, text)) {
        std::perror("ovs_save_limit: save");
        return 1;
      }
      syncs.Renamed();
      ++saves;
    }
  }
  PrintSaveRate(saves, start);
  return 0;
}

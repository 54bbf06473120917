// The state file's watch as a host's event loop reads it (F6).
#include <memory>
#include <mutex>

#include "file_watch.h"
#include "sim/device.h"
#include "store.h"

namespace sim {
namespace {

// The cast holds because WatchForLoop stores a FileWatch; an empty LoopWatch gives null.
FileWatch* WatchOf(const LoopWatch& loop) { return static_cast<FileWatch*>(loop.watch.get()); }

}  // namespace

LoopWatch WatchForLoop() {
  std::shared_ptr<FileWatch> watch;
  {
    // The store's lock covers only the copying of the pointer; the shared ownership keeps the
    // watch alive while its descriptor is duplicated.
    const std::lock_guard<std::mutex> lock(store.mutex);
    if (store.file) watch = store.file->watch;
  }
  if (!watch) return {};
  const int descriptor = watch->DuplicateDescriptor();
  if (descriptor < 0) return {};
  return {std::move(watch), descriptor};
}

void LoopWaitsOn(const LoopWatch& watch) { FileWatch::ReadByThisThreadsLoop(WatchOf(watch)); }

bool DrainLoopWatch(const LoopWatch& watch) {
  // An empty LoopWatch has nothing to drain and reports false.
  return WatchOf(watch) != nullptr && WatchOf(watch)->DrainForLoop();
}

bool LoopReadsWatch() { return FileWatch::ThisThreadsLoopReads(); }

bool LoopWatchBehind() { return FileWatch::ThisThreadsLoopBehind(); }

}  // namespace sim

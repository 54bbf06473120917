#include "watch_loop.h"

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

namespace host {
namespace {

thread_local WatchLoop* this_threads_loop = nullptr;

}  // namespace

void WatchLoop::Start() {
  this_threads_loop = this;
  Take();
}

void WatchLoop::Close() {
  LetGo();
  closed_ = true;
}

void WatchLoop::FollowOnThisThread() {
  WatchLoop* const loop = this_threads_loop;
  if (loop != nullptr && !loop->closed_ && sim::LoopWatchBehind()) loop->Take();
}

// The wait is armed before the thread's looks stop polling: an event queued before the
// descriptor is waited on makes it ready at once.
void WatchLoop::Take() {
  LetGo();
  watch_ = sim::WatchForLoop();
  if (watch_.descriptor < 0) return;
  boost::system::error_code ec;
  descriptor_.assign(watch_.descriptor, ec);
  if (ec) {
    watch_ = {};
    return;
  }
  Wait();
  sim::LoopWaitsOn(watch_);
}

void WatchLoop::Wait() {
  descriptor_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                         [this, watch = watch_.watch](boost::system::error_code ec) {
                           if (ec || watch != watch_.watch) return;  // let go of meanwhile
                           if (sim::DrainLoopWatch(watch_)) return Wait();
                           LetGo();
                         });
}

void WatchLoop::LetGo() {
  sim::LoopWaitsOn({});
  boost::system::error_code ignored;
  descriptor_.close(ignored);
  watch_ = {};
}

}  // namespace host

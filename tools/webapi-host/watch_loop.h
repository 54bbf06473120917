// The state file's watch read by a network thread's event loop, so that a call answered on
// that thread looks at the watch without a system call (rule F6 of sim/device/store.h).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <utility>

#include "sim/device.h"

namespace host {

// One a context: waits on a duplicate of the watch's descriptor and has the device read what
// is queued whenever it is readable.
class WatchLoop {
 public:
  explicit WatchLoop(boost::asio::io_context& context) : descriptor_(context) {}

  // On the context's thread, before it runs: the loop of this thread from now on, waiting on
  // the watch of the file in use.
  void Start();
  // On the context's thread: waits no more, so that the context can run out of work.
  void Close();
  // After a call on this thread's loop: takes the current watch when the call met another.
  static void FollowOnThisThread();

 private:
  void Take();
  void Wait();
  void LetGo();

  boost::asio::posix::stream_descriptor descriptor_;
  sim::LoopWatch watch_;
  bool closed_ = false;
};

// Runs then on executor after the loop's next look at what is ready, and after what that look
// queued: then is queued behind the reactor's next pass, and again behind what that pass found,
// the watch's readiness among it when its event came before now.
template <typename Executor, typename Handler>
void AfterTheLoopLooks(const Executor& executor, Handler then) {
  boost::asio::post(executor, [executor, then = std::move(then)]() mutable {
    boost::asio::post(executor, std::move(then));
  });
}

}  // namespace host

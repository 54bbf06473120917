// The deadline of a connection's wait for its client: one timer, set again only when a wait
// ends earlier than the one it is set for, so that a request whose every wait is no shorter than
// the last touches no timer at all.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace host {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // on_due runs on executor when a wait ends unanswered; while the timer waits it holds owner,
  // the connection that on_due acts on.
  Deadline(const boost::asio::any_io_executor& executor, std::function<void()> on_due);
  void Hold(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

  // The wait ends limit after now. The timer may wake early, and then waits on to the end.
  void Arm(Clock::duration limit, Clock::time_point now = Clock::now());
  // No limit until the next Arm: a call may take as long as it takes.
  void Disarm() { due_ = Clock::time_point::max(); }
  // For good: no wait ends in on_due from now on.
  void Cancel();

  // Whether the last wait armed ended unanswered.
  bool TimedOut() const { return timed_out_; }

 private:
  void WaitUntilDue();

  boost::asio::steady_timer timer_;
  std::function<void()> on_due_;
  std::weak_ptr<void> owner_;
  Clock::time_point due_ = Clock::time_point::max();  // when the wait for the client ends
  bool waiting_ = false;                              // on timer_
  bool timed_out_ = false;
  bool cancelled_ = false;
};

}  // namespace host

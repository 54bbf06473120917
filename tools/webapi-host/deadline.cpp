/*
 * Runs a single timer across many waits: a later end only moves due_, and the handler, waking
 * before it, waits again for the rest.
 */
#include "deadline.h"

#include <boost/system/error_code.hpp>
#include <utility>

namespace host {

Deadline::Deadline(const boost::asio::any_io_executor& executor, std::function<void()> on_due)
    : timer_(executor), on_due_(std::move(on_due)) {}

void Deadline::Arm(Clock::duration limit, Clock::time_point now) {
  timed_out_ = false;
  due_ = now + limit;
  if (!waiting_ || timer_.expiry() > due_) WaitUntilDue();
}

void Deadline::Cancel() {
  cancelled_ = true;
  timer_.cancel();
}

void Deadline::WaitUntilDue() {
  waiting_ = true;
  timer_.expires_at(due_);
  timer_.async_wait([this, owner = owner_.lock()](boost::system::error_code ec) {
    if (ec || cancelled_) return;  // aborted: a nearer wait replaced this one, or cancelled
    // Armed for 5 s and again at 3 s for 5 more, it wakes at 5 and waits until 8.
    if (Clock::now() < due_) return WaitUntilDue();
    waiting_ = false;
    timed_out_ = true;
    on_due_();
  });
}

}  // namespace host

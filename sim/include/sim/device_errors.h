// The simulated device's errors and the limits behind them: what its reads, changes and state
// file throw, how large a state file may be, and how long a wait for the file's lock lasts.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>

namespace sim {

// A state file that cannot be read or written, does not parse, or has the wrong shape; the
// message names the file and the problem.
class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest state file that is read or written.
constexpr std::size_t kMaxStateFileBytes = std::size_t{16} << 20;

// Thrown by ReplaceState when the text itself cannot be the state: the message names the member
// at fault, or says that the state would be too large for its file.
class StateRefused : public StateError {
 public:
  using StateError::StateError;
};

// How long a read or a change waits for the state file's lock while another process holds it:
// a process stopped while it holds the lock holds up no call for longer.
constexpr std::chrono::seconds kLockWaitLimit{5};

// A wait for the state file's lock, which another process holds, given up: because this
// process is stopping (AbandonLockWaitsAt), or after kLockWaitLimit. It is not a StateError:
// the file is untouched, and the same call may succeed later.
class LockWaitAbandoned : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// From now on, a wait for the state file's lock (another process holds it) that is still
// waiting at deadline gives up with LockWaitAbandoned; a commit that holds the lock finishes.
// For a server that stops.
void AbandonLockWaitsAt(std::chrono::steady_clock::time_point deadline);

// Thrown by ReplaceState when the state is no longer the one its tag was taken of.
class StateConflict : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by a change made in a call scope that refuses changes (CallScope::RefuseChanges); the
// state is left as it was.
class ChangeRefused : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace sim

// The host's own failures: HostError, a failure of the host itself (not an error answered by the
// module), and UsageError, a mistake in how webapi-host was called.
#pragma once

#include <stdexcept>

namespace host {

// A failure of the host itself (not an error answered by the module).
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A mistake in how webapi-host was called.
class UsageError : public HostError {
 public:
  using HostError::HostError;
};

}  // namespace host

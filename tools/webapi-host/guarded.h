// What a route's work answers when it throws.
#pragma once

#include <exception>
#include <string>

#include "answer.h"
#include "sim/device.h"

namespace host {

// What work gives; work that throws anything is answered 500, and a call that gave up waiting
// for another process's lock of the state file, 503.
template <typename Work>
auto Guarded(const Work& work) -> decltype(work()) {
  try {
    return work();
  } catch (const sim::LockWaitAbandoned& e) {
    return {RetryLater(e.what())};
  } catch (const std::exception& e) {
    return {Failure(500, std::string("the call failed: ") + e.what())};
  } catch (...) {
    return {Failure(500, "the call failed: it threw something that is not an exception")};
  }
}

}  // namespace host

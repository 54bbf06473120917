/*
 * Counts the slots taken in one atomic number, without a mutex; each slot is a shared_ptr whose
 * deleter lowers the count.
 */
#include "slots.h"

namespace host {

// The pointer owns no memory of the Slots it points to, so that object must outlive every slot.
// With a limit of 2 and both taken, the loop is not entered and the caller gets null at once.
std::shared_ptr<void> Slots::Take() {
  for (std::size_t taken = taken_; taken < limit_;) {
    // When another thread changed the count first, the exchange fails and loads the present value
    // into taken, so the limit is checked again before the next try.
    if (taken_.compare_exchange_weak(taken, taken + 1))
      return {this, [](void* slots) { --static_cast<Slots*>(slots)->taken_; }};
  }
  return nullptr;
}

}  // namespace host

// How many requests of a route may be held at once, from their header to their answer; the
// others are answered 503 before their body is read.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace host {

class Slots {
 public:
  explicit Slots(std::size_t limit) : limit_(limit) {}
  // A slot, given back when the last copy goes; null when every slot is taken.
  std::shared_ptr<void> Take();

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> taken_{0};
};

}  // namespace host

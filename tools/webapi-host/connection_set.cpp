#include "connection_set.h"

#include <algorithm>
#include <vector>

namespace host {

std::optional<std::uint32_t> Behind(const ConnectionFacts& facts, std::uint32_t now) {
  // A phase entered after now was read (by another thread, as the set looked) is not yet old;
  // the difference is taken as signed so that the clock's wrap is crossed.
  const auto signed_age = static_cast<std::int32_t>(now - facts.since);
  const auto age = static_cast<std::uint32_t>(std::max(signed_age, 0));
  const auto spared = static_cast<std::uint32_t>(kIdleSpared.count());
  switch (facts.phase) {
    case Phase::kClosing:
      return age;
    case Phase::kWaiting:
      if (age <= spared) return std::nullopt;
      return age - spared;
    case Phase::kOpened:
    case Phase::kReading: {
      // The time its bytes have earned it at the minimum rate, past the first second.
      const std::uint64_t earned = spared + std::uint64_t{facts.received} * 1000 / kMinRate;
      if (age <= earned) return std::nullopt;
      return static_cast<std::uint32_t>(age - earned);
    }
    case Phase::kCalling:
    case Phase::kWriting:
      break;
  }
  return std::nullopt;
}

void ConnectionSet::Add(const std::shared_ptr<TrackedConnection>& connection) {
  ++live_;
  const std::lock_guard<std::mutex> lock(mutex_);
  connections_.emplace(connection.get(), connection);
}

void ConnectionSet::Remove(TrackedConnection* connection) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(connection);
  }
  if (connection->GiveUpSlot() && live_-- == kMaxConnections && resume_) resume_();
}

std::uint32_t ConnectionSet::At(std::chrono::steady_clock::time_point time) const {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(time - began_).count());
}

bool ConnectionSet::Evict() {
  std::shared_ptr<TrackedConnection> victim;
  {
    const std::lock_guard<std::mutex> lock(mutex_);  // one in the map is not yet destroyed
    const std::uint32_t now = Now();
    TrackedConnection* furthest = nullptr;
    std::uint32_t furthest_behind = 0;
    for (const auto& entry : connections_) {
      if (!entry.first->HoldsSlot()) continue;  // evicted already, closing
      const std::optional<std::uint32_t> behind = Behind(entry.first->Facts(), now);
      if (behind && (furthest == nullptr || *behind >= furthest_behind)) {
        furthest = entry.first;
        furthest_behind = *behind;
      }
    }
    if (furthest != nullptr) victim = connections_[furthest].lock();
  }
  if (!victim || !victim->GiveUpSlot()) return false;
  --live_;
  victim->Evict();
  return true;
}

void ConnectionSet::StopAll() {
  std::vector<std::shared_ptr<TrackedConnection>> connections;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : connections_) {
      if (auto connection = entry.second.lock()) connections.push_back(std::move(connection));
    }
  }
  for (const auto& connection : connections) connection->Stop();
}

}  // namespace host

// The server's connections as a set with a cap, apart from any network library: what each is
// doing and since when, and the rule that picks the one to close when a new connection comes at
// the cap.
//
// The rule: a connection is behind when it is idle between requests for more than
// kIdleSpared, or when the request it is reading (a new connection's first request among them,
// from its opening) has received fewer than kMinRate bytes a second since it began, past the
// first kIdleSpared. At the cap, the connection furthest behind gives its slot to the new one;
// one that waits on a call or its answer never does. A client that sends every request at
// kMinRate or faster and, on a kept-alive connection, sends its next request within
// kIdleSpared of the last answer, is never closed for another. While no connection is behind,
// new ones wait in the listen backlog.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace host {

constexpr std::size_t kMaxConnections = 1024;  // the rest wait in the backlog
constexpr std::uint32_t kMinRate = 100;        // bytes a second of a request in progress
constexpr std::chrono::milliseconds kIdleSpared{1000};

// What a connection is doing: just opened (its first request may be on its way: taken as a
// request in progress), waiting for its next request, reading one, waiting for its call,
// writing its answer, or reading what follows a refusal before it closes.
enum class Phase { kOpened, kWaiting, kReading, kCalling, kWriting, kClosing };

// What the rule reads of a connection, in milliseconds of the set's clock.
struct ConnectionFacts {
  Phase phase;
  std::uint32_t since;     // when it entered its phase
  std::uint32_t received;  // bytes received since then
};

// How many milliseconds the connection is behind at now; nullopt when it is not.
std::optional<std::uint32_t> Behind(const ConnectionFacts& facts, std::uint32_t now);

// One connection as the set sees it; its own thread enters phases and counts bytes, the set's
// reads them from any thread.
class TrackedConnection {
 public:
  explicit TrackedConnection(std::uint32_t now) : since_(now) {}
  virtual ~TrackedConnection() = default;
  TrackedConnection(const TrackedConnection&) = delete;
  TrackedConnection& operator=(const TrackedConnection&) = delete;

  ConnectionFacts Facts() const {
    return {phase_.load(std::memory_order_relaxed), since_.load(std::memory_order_relaxed),
            received_.load(std::memory_order_relaxed)};
  }
  bool HoldsSlot() const { return counted_; }
  // True the first time only: the slot this connection held is given up.
  bool GiveUpSlot() { return counted_.exchange(false); }
  // From any thread, once its slot has been given to a new connection.
  virtual void Evict() = 0;
  // From any thread, as the server stops.
  virtual void Stop() = 0;

 protected:
  Phase PhaseNow() const { return phase_.load(std::memory_order_relaxed); }
  // received: the bytes of the phase already received.
  void Enter(Phase phase, std::uint32_t now, std::uint32_t received = 0) {
    phase_.store(phase, std::memory_order_relaxed);
    since_.store(now, std::memory_order_relaxed);
    received_.store(received, std::memory_order_relaxed);
  }
  void Count(std::size_t bytes) {
    received_.fetch_add(static_cast<std::uint32_t>(bytes), std::memory_order_relaxed);
  }

 private:
  std::atomic<Phase> phase_{Phase::kOpened};
  std::atomic<std::uint32_t> since_;
  std::atomic<std::uint32_t> received_{0};
  std::atomic<bool> counted_{true};  // holds one of the set's slots
};

class ConnectionSet {
 public:
  void Add(const std::shared_ptr<TrackedConnection>& connection);
  // Called by a connection as it goes; resume runs when the count falls below the cap.
  void Remove(TrackedConnection* connection);
  // Makes room for a new connection at the cap by the rule above; the slot is free at once.
  // False when no connection is behind.
  bool Evict();
  // Milliseconds since the set began, at time or now.
  std::uint32_t At(std::chrono::steady_clock::time_point time) const;
  std::uint32_t Now() const { return At(std::chrono::steady_clock::now()); }
  std::size_t Live() const { return live_; }
  void OnFallBelowCap(std::function<void()> resume) { resume_ = std::move(resume); }
  void StopAll();

 private:
  std::mutex mutex_;
  std::unordered_map<TrackedConnection*, std::weak_ptr<TrackedConnection>> connections_;
  std::atomic<std::size_t> live_{0};
  std::function<void()> resume_;
  const std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
};

}  // namespace host

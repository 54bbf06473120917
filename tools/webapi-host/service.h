// What every connection of the server shares, and the threads that run them: one each, with a
// context of its own, so that the network threads share no queue.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <vector>

#include "access_log.h"
#include "call_pool.h"
#include "connection_set.h"
#include "route_table.h"
#include "serve.h"
#include "sim/device.h"
#include "watch_loop.h"

namespace host {

class Service {
 public:
  Service(RouteTable routes, AccessLog& log, unsigned threads);

  // The listener's context; NextContext is asked on it only.
  boost::asio::io_context& ListenerContext() { return *contexts_.front(); }
  boost::asio::io_context& NextContext() { return *contexts_[next_++ % contexts_.size()]; }
  // Runs every context on a thread of its own until each has nothing left after a stop.
  void Run();
  const RouteTable& Routes() const { return routes_; }
  AccessLog& Log() { return log_; }
  CallPool& Pool() { return pool_; }

  ConnectionSet& Connections() { return connections_; }
  // On the listener's context.
  void StopSessions();
  bool Stopping() const { return stopping_; }

 private:
  // Runs context, going on after a handler throws.
  void RunContext(boost::asio::io_context& context);

  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::unique_ptr<WatchLoop>> watch_loops_;  // one a context, its thread's
  std::size_t next_ = 0;
  RouteTable routes_;
  AccessLog& log_;
  ConnectionSet connections_;
  std::atomic<bool> stopping_{false};
  CallPool pool_{kCallRunners, kMaxConnections, sim::LetGoOfThreadCopy};  // one call a connection
};

}  // namespace host

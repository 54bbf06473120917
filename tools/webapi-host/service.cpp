/*
 * Runs the server's connections on a fixed set of threads, each with an io_context and a watch
 * loop of its own. The constructor gives each context a work guard, which keeps its thread in the
 * loop while there is nothing to do. Run starts the threads and blocks until they end.
 * StopSessions brings that end about: it drops the guards, has each watch loop closed and stops
 * the connections, so that each context runs out of work and the joins in Run return.
 */
#include "service.h"

#include <boost/asio/post.hpp>
#include <exception>
#include <thread>
#include <utility>

namespace host {

namespace net = boost::asio;

// threads must be at least 1: ListenerContext takes the first context and NextContext divides by
// their number.
Service::Service(RouteTable routes, AccessLog& log, unsigned threads)
    : routes_(std::move(routes)), log_(log) {
  for (unsigned i = 0; i < threads; ++i) {
    // The hint 1 tells Asio that a single thread runs this context, which holds because Run gives
    // each context one thread.
    contexts_.push_back(std::make_unique<net::io_context>(1));
    work_.push_back(net::make_work_guard(*contexts_.back()));
    watch_loops_.push_back(std::make_unique<WatchLoop>(*contexts_.back()));
  }
}

void Service::Run() {
  std::vector<std::thread> threads;
  threads.reserve(contexts_.size());
  for (std::size_t i = 0; i < contexts_.size(); ++i) {
    threads.emplace_back([this, &context = *contexts_[i], &loop = *watch_loops_[i]] {
      // Start stores the loop in a thread-local pointer that FollowOnThisThread reads, so it has
      // to run on this thread, and before the context runs a handler.
      loop.Start();
      RunContext(context);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

void Service::RunContext(net::io_context& context) {
  for (;;) {
    try {
      // An exception that leaves run() does not stop the context, so the next turn of the loop may
      // call run() again without restart(). A normal return means that no work is left, and ends
      // the thread.
      context.run();
      return;
    } catch (const std::exception& e) {
      // The handler that threw, and the connection that only it held, are gone; the rest go on.
      log_.Message("webapi-host: a connection ended on a fault: " + LogField(e.what()) + "\n");
    } catch (...) {
      log_.Message("webapi-host: a connection ended on a fault that is not an exception\n");
    }
  }
}

void Service::StopSessions() {
  // Set before the rest, so that a handler on another thread that asks Stopping() during the
  // shutdown already gets true.
  stopping_ = true;
  work_.clear();
  // Each Close is posted because a watch loop's descriptor and closed_ flag belong to its
  // context's thread. Until it is closed, its pending wait counts as work and would keep run()
  // from returning.
  for (std::size_t i = 0; i < contexts_.size(); ++i)
    net::post(*contexts_[i], [&loop = *watch_loops_[i]] { loop.Close(); });
  connections_.StopAll();
}

}  // namespace host

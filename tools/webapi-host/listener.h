// The server's listening socket: connections taken up to the cap of the connection set, and at
// the cap the rule of connection_set.h, apart from what a connection does once taken.
//
// Every connection waiting in the backlog is taken at one wakeup of the listener's context: that
// context also runs connections, and a connection taken one per wakeup would wait behind a round
// of every busy connection on it for each one taken before it (at a thousand connections opened
// together, the last waits most of a second). The backlog holds as many as the cap, so that a
// burst of them is not dropped by the kernel, whose retry comes only a second later.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <string>

#include "connection_set.h"

namespace host {

constexpr int kListenBacklog = static_cast<int>(kMaxConnections);

// What the listener is given: where it runs, the set it fills, and what it does with each
// connection.
struct ListenerParts {
  boost::asio::io_context& context;
  ConnectionSet& connections;
  // The context of the next connection; asked on the listener's context only.
  std::function<boost::asio::io_context&()> next_context;
  // Makes the connection of socket, adds it to the set and starts it.
  std::function<void(boost::asio::ip::tcp::socket)> open;
  std::function<void(const std::string&)> message;  // a line for the log
  std::function<void()> failed;                     // when it stops accepting for good
};

class Listener {
 public:
  explicit Listener(ListenerParts parts);
  // Connections that outlive the listener no longer resume it.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds and listens; returns the port bound. Throws std::system_error when it cannot.
  int Bind(const boost::asio::ip::tcp::endpoint& where);
  void Start();
  // From any thread.
  void Stop();
  bool Failed() const { return failed_; }

 private:
  void WaitForConnections();
  void TakeWaiting();
  void AtLimit();
  void WaitAtLimit();
  void OnAcceptFailure(boost::system::error_code ec);
  void Resume();

  ListenerParts parts_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  bool paused_ = false;
  bool waiting_ = false;  // for a connection in the backlog, at the limit
  bool warned_ = false;
  bool stopped_ = false;
  std::atomic<bool> failed_{false};
};

}  // namespace host

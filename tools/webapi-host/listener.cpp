#include "listener.h"

#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

namespace host {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

constexpr auto kAcceptRetry = std::chrono::milliseconds(100);  // after running out of files
constexpr auto kLookAgain = std::chrono::milliseconds(10);     // at the limit, every slot busy

// Out of files or memory for the moment: worth another try a moment later.
bool ShortOfResources(error_code ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec.value() == ENFILE;
}

}  // namespace

Listener::Listener(ListenerParts parts)
    : parts_(std::move(parts)), acceptor_(parts_.context), retry_(parts_.context) {
  parts_.connections.OnFallBelowCap(
      [this] { net::post(acceptor_.get_executor(), [this] { Resume(); }); });
}

Listener::~Listener() { parts_.connections.OnFallBelowCap(nullptr); }

int Listener::Bind(const tcp::endpoint& where) {
  try {
    acceptor_.open(where.protocol());
    // SO_REUSEADDR alone, so that a second server on the port is refused.
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(where);
    acceptor_.listen(kListenBacklog);
    acceptor_.non_blocking(true);
  } catch (const boost::system::system_error& e) {
    throw std::system_error(e.code().value(), std::system_category());
  }
  return acceptor_.local_endpoint().port();
}

void Listener::Start() {
  net::post(acceptor_.get_executor(), [this] { TakeWaiting(); });
}

void Listener::Stop() {
  net::post(acceptor_.get_executor(), [this] {
    stopped_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
  });
}

void Listener::WaitForConnections() {
  acceptor_.async_wait(tcp::acceptor::wait_read, [this](error_code ec) {
    if (stopped_) return;
    if (ec) return OnAcceptFailure(ec);
    TakeWaiting();
  });
}

void Listener::TakeWaiting() {
  while (!stopped_ && parts_.connections.Live() < kMaxConnections) {
    error_code ec;
    tcp::socket socket = acceptor_.accept(parts_.next_context(), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) return WaitForConnections();
    if (ec == net::error::connection_aborted) continue;
    if (ec) return OnAcceptFailure(ec);
    parts_.open(std::move(socket));
  }
  if (!stopped_) AtLimit();
}

void Listener::AtLimit() {
  paused_ = true;
  if (!warned_) {
    warned_ = true;
    parts_.message("webapi-host: " + std::to_string(kMaxConnections) +
                   " connections at once; a new one takes the slot of one idle over a second or "
                   "receiving under 100 bytes a second\n");
  }
  WaitAtLimit();
}

// At the limit, a connection waiting in the backlog takes the slot of another (the rule of
// connection_set.h); while no connection is behind, it waits there and the connections are
// looked at again a moment later.
void Listener::WaitAtLimit() {
  if (waiting_) return;
  waiting_ = true;
  acceptor_.async_wait(tcp::acceptor::wait_read, [this](error_code ec) {
    waiting_ = false;
    if (ec || stopped_ || !paused_) return;
    if (parts_.connections.Evict()) return Resume();
    retry_.expires_after(kLookAgain);
    retry_.async_wait([this](error_code wait) {
      if (!wait && !stopped_ && paused_) WaitAtLimit();
    });
  });
}

void Listener::OnAcceptFailure(error_code ec) {
  // Out of files or memory for the moment: nginx too waits and tries again.
  if (ShortOfResources(ec)) {
    retry_.expires_after(kAcceptRetry);
    retry_.async_wait([this](error_code wait) {
      if (!wait && !stopped_) TakeWaiting();
    });
    return;
  }
  parts_.message("webapi-host: the server stopped accepting connections: " + ec.message() + "\n");
  failed_ = true;
  stopped_ = true;
  parts_.failed();
}

void Listener::Resume() {
  if (!paused_ || stopped_ || parts_.connections.Live() >= kMaxConnections) return;
  paused_ = false;
  TakeWaiting();
}

}  // namespace host

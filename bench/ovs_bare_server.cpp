// The load run's reference for what Boost.Beast itself costs: the same Beast, threads, listener
// and keep-alive as webapi-host serve (one io_context a thread, one thread a core this process
// may run on, the backlog taken whole at a wakeup, TCP_NODELAY, requests parsed whole),
// answering every request with fixed bytes.
//
//   ovs_bare_server BODY_FILE
//
// Listens on a free port of 127.0.0.1, prints "listening http://127.0.0.1:PORT/" and serves
// until SIGTERM or SIGINT.
#include <sched.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// One connection, which reads a request, sends the prepared reply and reads again. Each pending
// operation holds a shared pointer to the session; when a handler starts no further one, the last
// pointer goes and the socket closes with it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const std::string& body) : socket_(std::move(socket)) {
    reply_.set(http::field::content_type, "application/json");
    reply_.body() = body;
    reply_.prepare_payload();
  }

  // The session must already belong to a shared_ptr, because Read calls shared_from_this, which is
  // why the constructor cannot do this.
  void Start() {
    beast::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    Read();
  }

 private:
  void Read() {
    // Fields of the last request must not carry over into the next. The buffer is kept, as it may
    // already hold the start of a pipelined request.
    request_ = {};
    http::async_read(socket_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->Close();
                       self->Write();
                     });
  }

  void Write() {
    // Version goes first, since it decides how keep_alive is written: HTTP/1.1 stays open by
    // default, while 1.0 needs a Connection header for it.
    reply_.version(request_.version());
    reply_.keep_alive(request_.keep_alive());
    http::async_write(socket_, reply_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec || !self->reply_.keep_alive()) return self->Close();
                        self->Read();
                      });
  }

  void Close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }

  tcp::socket socket_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> reply_{http::status::ok, 11};
};

unsigned Cores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  // Never less than one, as Serve uses the first context. A process bound to 2 cores of 8 gets 2.
  return static_cast<unsigned>(CPU_COUNT(&cores) > 0 ? CPU_COUNT(&cores) : 1);
}

// Serves body until a stop signal.
void Serve(const std::string& body) {
  const unsigned cores = Cores();
  std::vector<std::unique_ptr<net::io_context>> contexts;
  // The guards keep run() from returning while a context has no connection yet.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  contexts.reserve(cores);
  work.reserve(cores);
  for (unsigned i = 0; i < cores; ++i) {
    // One thread runs each context, so a session's handlers never overlap and need no strand.
    contexts.push_back(std::make_unique<net::io_context>(1));
    work.push_back(net::make_work_guard(*contexts.back()));
  }
  net::io_context& first = *contexts.front();
  tcp::acceptor acceptor(first);
  const tcp::endpoint where(net::ip::make_address("127.0.0.1"), 0);
  acceptor.open(where.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(where);
  acceptor.listen(1024);
  acceptor.non_blocking(true);
  // Port 0 let the system choose, so the real port is read back. The flush gets the line out at
  // once even when stdout is a pipe.
  std::printf("listening http://127.0.0.1:%u/\n", acceptor.local_endpoint().port());
  std::fflush(stdout);

  // As serve does, every connection waiting is taken at one wakeup of the first context.
  std::size_t next = 0;
  std::function<void()> accept = [&] {
    acceptor.async_wait(tcp::acceptor::wait_read, [&](beast::error_code ec) {
      if (ec) return;
      for (;;) {
        // Connections go round the contexts: with three, the fourth lands on the first again. The
        // non-blocking accept ends the loop with would_block once the backlog is empty.
        tcp::socket socket = acceptor.accept(*contexts[next++ % contexts.size()], ec);
        if (ec) break;
        std::make_shared<Session>(std::move(socket), body)->Start();
      }
      if (ec == net::error::would_block || ec == net::error::try_again ||
          ec == net::error::connection_aborted)
        accept();
    });
  };
  accept();
  net::signal_set signals(first, SIGINT, SIGTERM);
  signals.async_wait([&](beast::error_code, int) {
    acceptor.close();
    // Stopping makes each run() return despite its guard, so the joins below can finish; requests
    // under way are dropped.
    for (const auto& context : contexts) context->stop();
  });
  std::vector<std::thread> threads;
  threads.reserve(contexts.size());
  for (const auto& context : contexts) threads.emplace_back([&context] { context->run(); });
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ovs_bare_server BODY_FILE\n");
    return 2;
  }
  try {
    std::ifstream file(argv[1], std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // Reading through the buffer iterators does not set the stream's state, so this catches a file
    // that did not open; an empty file is served as an empty body.
    if (!file) {
      std::fprintf(stderr, "ovs_bare_server: cannot read %s\n", argv[1]);
      return 2;
    }
    Serve(body);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ovs_bare_server: %s\n", e.what());
    return 1;
  }
  return 0;
}

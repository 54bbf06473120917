#include "serve.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "access_log.h"
#include "admission.h"
#include "answer_message.h"
#include "call_pool.h"
#include "connection.h"
#include "connection_set.h"
#include "guarded.h"
#include "http_framing.h"
#include "listener.h"
#include "refusals.h"
#include "request_policy.h"
#include "request_reader.h"
#include "request_target.h"
#include "route_table.h"
#include "service.h"
#include "sim/device.h"
#include "watch_loop.h"

namespace host {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kIdleLimit = std::chrono::seconds(5);    // waiting for a request's first byte
constexpr auto kWriteLimit = std::chrono::seconds(10);  // for a client to take an answer

// The address a connection came in on, an IPv4 client of an IPv6 socket by its IPv4 address.
Endpoint LocalEndpoint(const tcp::endpoint& local) {
  net::ip::address address = local.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  }
  return {address.to_string(), local.port(), address.is_v6(), address.is_loopback()};
}

// A read of a request that failed, and what the connection knows of it.
struct FailedRead {
  beast::error_code ec;
  bool evicted;      // the connection was given up for another
  bool timed_out;    // the wait for the client ran out
  bool header_done;  // with a chunked body's extensions and trailer counted since
  std::size_t body_limit;
};

// Whether the failure ec of a read leaves no one to answer: the client has gone, or the server
// is closing the connection.
bool ClientHasGone(beast::error_code ec) {
  return ec == net::error::operation_aborted || ec == http::error::end_of_stream ||
         ec == http::error::partial_message || ec == net::error::connection_reset ||
         ec == net::error::eof;
}

// The answer to a failed read, when the client can still take one.
std::optional<HttpAnswer> FailedReadAnswer(const FailedRead& read) {
  if (!read.timed_out && !read.evicted && ClientHasGone(read.ec)) return std::nullopt;
  if (read.evicted) {
    return Failure(408, "the request was not complete when its connection was needed for another");
  }
  if (read.timed_out) return NotCompleteInTime();
  if (read.ec == http::error::header_limit) return HeadersTooLarge(read.header_done);
  if (read.ec == http::error::body_limit) return TooLarge(read.body_limit);
  return Failure(400, "malformed HTTP request: " + read.ec.message());
}

// One connection: requests read one after another (pipelined ones from what is buffered),
// each answered in order, under a deadline for every wait on the client.
class Session : public Connection<Session> {
 public:
  Session(Service& service, tcp::socket socket)
      : Connection(service, std::move(socket)),
        context_(socket_.get_executor().target<net::io_context::executor_type>()) {}

  void Start() {
    beast::error_code ignored;
    served_host_ = ServedHost(LocalEndpoint(socket_.local_endpoint(ignored)));
    socket_.set_option(tcp::no_delay(true), ignored);
    deadline_.Hold(weak_from_this());
    OnThisConnection([this] { Safely([this] { WaitForRequest(); }); });
  }

 private:
  friend class Connection<Session>;

  void WaitForRequest() {
    if (service_.Stopping()) return Close();
    if (reader_.SkipEmptyLines()) return ReadHeader();
    deadline_.Arm(kIdleLimit, PhaseNow() != Phase::kOpened ? Enter(Phase::kWaiting) : Clock::now());
    ReadWhileIdle();
  }

  // A connection that has sent nothing yet takes no buffer until its client's bytes are there:
  // a read takes the buffer's whole room, and 16 KiB for every idle connection fill the heap
  // with pages that are touched a few more as connections come and go. The wait costs an
  // epoll_ctl, so it is made once a connection, not once a request.
  void ReadWhileIdle() {
    if (reader_.HoldsMemory()) return ReadMore(&Session::OnIdleBytes);
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->Safely([&] {
        if (ec || self->closed_) return self->Close();
        self->ReadMore(&Session::OnIdleBytes);
      });
    });
  }

  void OnIdleBytes(beast::error_code ec) {
    if (ec) return Close();
    if (reader_.SkipEmptyLines()) return ReadHeader();
    ReadWhileIdle();
  }

  void ReadHeader() {
    started_ = Enter(Phase::kReading, reader_.BufferedBytes());
    call_ = "-";
    reader_.Begin();
    deadline_.Arm(kRequestLimit, started_);
    OnHeaderBytes({});  // what is already read is parsed at once
  }

  void OnHeaderBytes(beast::error_code ec) {
    if (!ec) ec = reader_.ParseHeader();
    if (ec == http::error::need_more) return ReadMore(&Session::OnHeaderBytes);
    if (ec) return OnReadFailure(ec, 0);
    OnHeader();
  }

  void OnReadFailure(beast::error_code ec, std::size_t body_limit) {
    if (closed_) return Close();
    auto answer =
        FailedReadAnswer({ec, evicted_, deadline_.TimedOut(), reader_.HeaderDone(), body_limit});
    if (!answer) return Close();
    Refuse(std::move(*answer));
  }

  void OnHeader() {
    reader_.ReadRequestLine();
    Admission admission = Admit(reader_, served_host_, service_.Routes());
    if (admission.refusal && admission.closes) return Answer(std::move(*admission.refusal), false);
    if (admission.refusal) return Refuse(std::move(*admission.refusal));
    route_ = admission.route;
    slot_ = std::move(admission.slot);
    reader_.TakeBodyFor(*route_);
    if (reader_.Request().is_done()) return Call();
    if (admission.expect_continue) return Continue();
    ReadBody();
  }

  // The interim 100 answer that a client waits for before it sends the body.
  void Continue() {
    interim_.emplace(http::status::continue_, reader_.Version());
    http::async_write(socket_, *interim_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        self->Safely([&] {
                          if (ec || self->closed_) return self->Close();
                          self->ReadBody();
                        });
                      });
  }

  void ReadBody() {
    if (service_.Stopping()) return Close();
    const beast::error_code ec = reader_.ParseBody();
    if (ec == http::error::need_more) return ReadMore(&Session::OnBodyBytes);
    if (const beast::error_code failure = reader_.FailureAtBodyEnd(ec))
      return OnReadFailure(failure, route_->max_body);
    Call();
  }

  void OnBodyBytes(beast::error_code ec) {
    if (ec) return OnReadFailure(ec, route_->max_body);
    ReadBody();
  }

  void Call() {
    if (service_.Stopping()) return Close();
    Enter(Phase::kCalling);
    deadline_.Disarm();
    const bool keep_alive = reader_.Request().keep_alive();
    auto request = std::make_shared<RouteRequest>(
        TakeRouteRequest(reader_.Request().get(), PathOf(SplitTarget(reader_.Target()).path)));
    if (!route_->dispatch) {
      return RunOnPool([route = route_, request] { return route->handler(*request); }, request,
                       keep_alive);
    }
    if (!sim::LoopReadsWatch()) return Dispatch(request, keep_alive);
    // F6: a read answered here comes after the loop's look at the watch.
    AfterTheLoopLooks(*context_, [self = shared_from_this(), request, keep_alive] {
      self->Safely([&] { self->Dispatch(request, keep_alive); });
    });
  }

  void Dispatch(const std::shared_ptr<RouteRequest>& request, bool keep_alive) {
    Dispatched dispatched = Guarded([&] { return route_->dispatch(*request); });
    WatchLoop::FollowOnThisThread();
    if (!dispatched.answer) return RunOnPool(std::move(dispatched.work), request, keep_alive);
    call_ = std::move(request->call);
    Answer(std::move(*dispatched.answer), keep_alive);
  }

  // The route's slot, if it has one, is held until the work is done.
  void RunOnPool(std::function<HttpAnswer()> work, const std::shared_ptr<RouteRequest>& request,
                 bool keep_alive) {
    service_.Pool().Run([self = shared_from_this(), work = std::move(work), request, keep_alive,
                         slot = std::move(slot_),
                         guard = net::make_work_guard(socket_.get_executor())]() mutable {
      HttpAnswer answer = Guarded(work);
      request->body = {};
      slot.reset();
      net::post(self->socket_.get_executor(),
                [self, request, keep_alive, answer = std::move(answer)]() mutable {
                  self->Safely([&] {
                    self->call_ = std::move(request->call);
                    self->Answer(std::move(answer), keep_alive);
                  });
                });
    });
  }

  // A request answered before its body is read: the connection stays open only when it has no
  // body; otherwise it closes after the answer, reading what the client still sends so that it
  // sees the answer rather than a reset.
  void Refuse(HttpAnswer answer) { Answer(std::move(answer), reader_.KeptAliveWhenRefused()); }

  void Answer(HttpAnswer answer, bool keep_alive) {
    slot_.reset();
    if (closed_) return;
    keep_alive = keep_alive && !service_.Stopping() && !evicted_;
    const int status = answer.status;
    const AnswerMessage::Message& message =
        answer_.Prepare(std::move(answer), reader_.Version(), keep_alive, reader_.IsHead());
    LogRequest(status);
    deadline_.Arm(IsGivenLittleTime() ? kStopLimit : Clock::duration(kWriteLimit),
                  Enter(Phase::kWriting));
    http::async_write(socket_, message,
                      [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                        self->Safely([&] {
                          if (ec || self->closed_) return self->Close();
                          if (!keep_alive) return self->Linger();
                          self->WaitForRequest();
                        });
                      });
  }

  void LogRequest(int status) {
    AccessLog& log = service_.Log();
    if (!log.On()) return;
    log.Request(reader_.Method(), PathOf(reader_.Target()), call_, status,
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_));
  }

  const net::io_context::executor_type* context_;  // socket_'s, not type-erased
  std::optional<http::response<http::empty_body>> interim_;
  AnswerMessage answer_;
  ServedHost served_host_;
  const Route* route_ = nullptr;
  std::shared_ptr<void> slot_;  // the route's slot, held from the header to the answer
  Clock::time_point started_ = Clock::now();
  std::string call_ = "-";
};

// The listener's parts: the connections it takes become sessions of service.
ListenerParts ListenerOf(Service& service) {
  return {service.ListenerContext(),
          service.Connections(),
          [&service]() -> net::io_context& { return service.NextContext(); },
          [&service](tcp::socket socket) {
            auto session = std::make_shared<Session>(service, std::move(socket));
            service.Connections().Add(session);
            session->Start();
          },
          [&service](const std::string& line) { service.Log().Message(line); },
          [&service] { service.StopSessions(); }};
}

}  // namespace

struct Server::Parts {
  Parts(RouteTable routes, AccessLog& log, unsigned threads)
      : service(std::move(routes), log, threads), listener(ListenerOf(service)) {}
  Service service;
  Listener listener;
};

Server::Server(RouteTable routes, AccessLog& log, unsigned threads)
    : parts_(std::make_unique<Parts>(std::move(routes), log, threads)) {}

Server::~Server() = default;

int Server::Bind(const Endpoint& endpoint) {
  return parts_->listener.Bind(
      {net::ip::make_address(endpoint.address), static_cast<unsigned short>(endpoint.port)});
}

bool Server::Run() {
  parts_->listener.Start();
  parts_->service.Run();
  return !parts_->listener.Failed();
}

void Server::Stop() {
  parts_->listener.Stop();
  Service& service = parts_->service;
  net::post(service.ListenerContext(), [&service] { service.StopSessions(); });
}

}  // namespace host

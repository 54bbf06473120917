#include "serve.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "access_log.h"
#include "call_pool.h"
#include "route_table.h"
#include "sim/device.h"

namespace host {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kIdleLimit = std::chrono::seconds(5);         // waiting for a request's first byte
constexpr auto kWriteLimit = std::chrono::seconds(10);       // for a client to take an answer
constexpr auto kLingerLimit = std::chrono::seconds(2);       // reading what follows a refusal
constexpr auto kStopLimit = std::chrono::milliseconds(900);  // for answers still going out
constexpr std::size_t kMaxConnections = 1024;                // the rest wait in the backlog
constexpr std::size_t kCallRunners = 4;  // calls run at once while none is blocked
constexpr int kListenBacklog = 511;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);  // after running out of files
constexpr auto kLookAgain = std::chrono::milliseconds(10);     // at the limit, every slot busy
constexpr std::size_t kReadSize = 4096;

// The address a connection came in on, an IPv4 client of an IPv6 socket by its IPv4 address.
Endpoint LocalEndpoint(const tcp::endpoint& local) {
  net::ip::address address = local.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  }
  return {address.to_string(), local.port(), address.is_v6(), address.is_loopback()};
}

HttpAnswer TooLarge(std::size_t limit) {
  return Failure(413, "the request body is over " + std::to_string(limit) + " bytes");
}

HttpAnswer Busy(const Route& route) {
  return RetryLater(std::string("another ") + route.method + " " + route.path +
                    " is being taken in; try again in a second");
}

// Beast takes a repeated Content-Length of one value, and one that lists it twice; both are
// refused, as a proxy in front may have read them otherwise.
bool AmbiguousLength(const http::request_header<>& header) {
  if (header.count(http::field::content_length) > 1) return true;
  const auto length = header.find(http::field::content_length);
  return length != header.end() && length->value().find(',') != beast::string_view::npos;
}

// The codings of every Transfer-Encoding field, in order.
std::vector<std::string> TransferCodings(const http::request_header<>& header) {
  std::vector<std::string> codings;
  const auto fields = header.equal_range(http::field::transfer_encoding);
  for (auto field = fields.first; field != fields.second; ++field) {
    const std::string value(field->value());
    for (std::size_t at = 0; at <= value.size();) {
      const std::size_t comma = std::min(value.find(',', at), value.size());
      const std::string item = value.substr(at, comma - at);
      const std::size_t first = item.find_first_not_of(" \t");
      if (first != std::string::npos)
        codings.push_back(item.substr(first, item.find_last_not_of(" \t") - first + 1));
      at = comma + 1;
    }
  }
  return codings;
}

// A body framed by Transfer-Encoding is read only when its final coding is chunked and no other
// is applied; otherwise where the body ends is in doubt (a proxy in front may have read it
// otherwise), so the request is refused and the connection closed (as RFC 9112 asks).
std::optional<HttpAnswer> FramingRefusal(const http::request_header<>& header) {
  if (header.count(http::field::transfer_encoding) == 0) return std::nullopt;
  if (header.version() < 11)
    return Failure(400, "an HTTP/1.0 request cannot have a Transfer-Encoding");
  if (header.count(http::field::content_length) > 0)
    return Failure(400, "the request has both a Content-Length and a Transfer-Encoding");
  const std::vector<std::string> codings = TransferCodings(header);
  const auto chunked = [](const std::string& coding) { return beast::iequals(coding, "chunked"); };
  if (codings.empty() || !chunked(codings.back()))
    return Failure(400, "the request's Transfer-Encoding does not end in chunked");
  const auto before = std::vector<std::string>(codings.begin(), codings.end() - 1);
  if (std::any_of(before.begin(), before.end(), chunked))
    return Failure(400, "the request's Transfer-Encoding applies chunked more than once");
  if (!before.empty()) {
    return Failure(501, "the Transfer-Encoding " + LogField(before.front()) +
                            " is not implemented; only chunked is");
  }
  return std::nullopt;
}

std::optional<std::string> Field(const http::request_header<>& header, http::field name) {
  const auto field = header.find(name);
  if (field == header.end()) return std::nullopt;
  return std::string(field->value());
}

// A field that may be given more than once, as the list of all its values.
std::optional<std::string> ListField(const http::request_header<>& header, http::field name) {
  std::optional<std::string> list;
  const auto [first, last] = header.equal_range(name);
  for (auto field = first; field != last; ++field)
    list = (list ? *list + ", " : "") + std::string(field->value());
  return list;
}

class Session;

// What a connection is doing: just opened (its first request may be on its way: taken as a
// request in progress), waiting for its next request, reading one, waiting for its call,
// writing its answer, or reading what follows a refusal before it closes.
enum class Phase { kOpened, kWaiting, kReading, kCalling, kWriting, kClosing };

// What every connection shares, and the threads that run them: one each, with a context of its
// own, so that the network threads share no queue.
class Service {
 public:
  Service(RouteTable routes, AccessLog& log, unsigned threads)
      : routes_(std::move(routes)), log_(log) {
    for (unsigned i = 0; i < threads; ++i) {
      contexts_.push_back(std::make_unique<net::io_context>(1));
      work_.push_back(net::make_work_guard(*contexts_.back()));
    }
  }

  // The listener's context; NextContext is asked on it only.
  net::io_context& ListenerContext() { return *contexts_.front(); }
  net::io_context& NextContext() { return *contexts_[next_++ % contexts_.size()]; }
  // Runs every context on a thread of its own until each has nothing left after a stop.
  void Run();
  const RouteTable& Routes() const { return routes_; }
  AccessLog& Log() { return log_; }
  CallPool& Pool() { return pool_; }

  void Add(const std::shared_ptr<Session>& session);
  // Called by a session as it goes; resume runs when the count falls below the limit.
  void Remove(Session* session);
  // Makes room for a new connection at the limit: closes the connection idle longest (no request
  // in progress), or else answers 408 to the one whose request has been arriving longest and
  // closes it; its slot is free at once. False when every connection waits on a call or its
  // answer.
  bool Evict();
  // Milliseconds since the service began, for the ages of what connections do.
  std::uint32_t Now() const;
  std::size_t Live() const { return live_; }
  void OnFallBelowLimit(std::function<void()> resume) { resume_ = std::move(resume); }
  // On the listener's context.
  void StopSessions();
  bool Stopping() const { return stopping_; }

 private:
  std::vector<std::unique_ptr<net::io_context>> contexts_;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work_;
  std::size_t next_ = 0;
  RouteTable routes_;
  AccessLog& log_;
  std::mutex mutex_;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
  std::atomic<std::size_t> live_{0};
  std::atomic<bool> stopping_{false};
  std::function<void()> resume_;
  const Clock::time_point began_ = Clock::now();
  CallPool pool_{kCallRunners, kMaxConnections};  // a connection has one call at a time
};

// One connection: requests read one after another (pipelined ones from what is buffered),
// each answered in order, under a deadline for every wait on the client.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Service& service, tcp::socket socket)
      : service_(service),
        socket_(std::move(socket)),
        deadline_(socket_.get_executor()),
        since_(service.Now()) {}

  void Start() {
    beast::error_code ignored;
    local_ = LocalEndpoint(socket_.local_endpoint(ignored));
    own_host_ = (local_.ipv6 ? "[" + local_.address + "]" : local_.address) + ":" +
                std::to_string(local_.port);
    socket_.set_option(tcp::no_delay(true), ignored);
    net::post(socket_.get_executor(), [self = shared_from_this()] { self->WaitForRequest(); });
  }

  // From any thread: calls already running finish and are answered; everything else closes.
  void Stop() {
    net::post(socket_.get_executor(), [self = shared_from_this()] { self->OnStop(); });
  }

  ~Session() { service_.Remove(this); }

  // From any thread, as the Service's Evict reads them.
  Phase Doing() const { return phase_; }
  std::uint32_t Since() const { return since_; }
  bool HoldsSlot() const { return counted_; }
  // True the first time only: the slot this session held is given up.
  bool GiveUpSlot() { return counted_.exchange(false); }
  // From any thread, once its slot has been given to a new connection: closes it as soon as it
  // has no request, or answers 408 to the one it is reading.
  void Evict() {
    net::post(socket_.get_executor(), [self = shared_from_this()] { self->OnEvicted(); });
  }

 private:
  // Read by Evict on another thread, under the service's mutex, only to choose a connection.
  void Enter(Phase phase) {
    phase_.store(phase, std::memory_order_relaxed);
    since_.store(service_.Now(), std::memory_order_relaxed);
  }

  void OnEvicted() {
    evicted_ = true;
    const Phase phase = phase_;
    if (phase == Phase::kOpened || phase == Phase::kWaiting || phase == Phase::kClosing)
      return Close();
    beast::error_code ignored;
    if (phase == Phase::kReading) socket_.cancel(ignored);  // answered in OnReadFailure
    // A call or an answer under way ends the connection once it is written.
  }

  // The wait for the client ends limit from now. The timer is set again only when that is
  // earlier than the time it waits for: it may wake early, and then waits on to the end, so
  // that a request whose every wait is no shorter than the last touches no timer at all.
  void Arm(Clock::duration limit) {
    timed_out_ = false;
    due_ = Clock::now() + limit;
    if (!waiting_ || deadline_.expiry() > due_) WaitUntilDue();
  }

  // No limit until the next Arm: a call may take as long as it takes.
  void Disarm() { due_ = Clock::time_point::max(); }

  void WaitUntilDue() {
    waiting_ = true;
    deadline_.expires_at(due_);
    deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;  // aborted: a nearer wait replaced this one, or closed
      if (Clock::now() < self->due_) return self->WaitUntilDue();
      self->waiting_ = false;
      self->timed_out_ = true;
      beast::error_code ignored;
      self->socket_.cancel(ignored);
    });
  }

  void WaitForRequest() {
    if (service_.Stopping()) return Close();
    if (SkipEmptyLines()) return ReadHeader();
    if (phase_ != Phase::kOpened) Enter(Phase::kWaiting);
    Arm(kIdleLimit);
    ReadWhileIdle();
  }

  void ReadWhileIdle() {
    socket_.async_read_some(buffer_.prepare(kReadSize),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec || self->closed_) return self->Close();
                              self->buffer_.commit(n);
                              if (self->SkipEmptyLines()) return self->ReadHeader();
                              self->ReadWhileIdle();
                            });
  }

  // Empty lines before a request line are skipped (RFC 9112 asks to ignore at least one, as a
  // client may end a body with one); the connection stays idle meanwhile. Whether a request line
  // has begun.
  bool SkipEmptyLines() {
    const auto* bytes = static_cast<const char*>(buffer_.cdata().data());
    const std::size_t size = buffer_.size();
    std::size_t at = 0;
    while (at < size) {
      if (bytes[at] == '\n') {
        ++at;
      } else if (bytes[at] == '\r' && at + 1 < size && bytes[at + 1] == '\n') {
        at += 2;
      } else {
        break;
      }
    }
    const bool line_begun = at < size && !(at + 1 == size && bytes[at] == '\r');
    buffer_.consume(at);
    return line_begun;
  }

  void ReadHeader() {
    Enter(Phase::kReading);
    started_ = Clock::now();
    method_.clear();
    target_.clear();
    call_ = "-";
    head_ = false;
    parser_.emplace();
    parser_->header_limit(kMaxHeader);
    parser_->body_limit(boost::none);  // the route's, once it is known
    header_bytes_ = 0;
    Arm(kRequestLimit);
    // What is already read is parsed here rather than by a read that would find it buffered
    // and only post its completion.
    beast::error_code ec;
    const std::size_t taken = parser_->put(buffer_.data(), ec);
    buffer_.consume(taken);
    OnHeaderPart(ec == http::error::need_more ? beast::error_code() : ec, taken);
  }

  void ReadHeaderPart() {
    http::async_read_some(socket_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            self->OnHeaderPart(ec, n);
                          });
  }

  // The parser holds each piece it is given to the limit, not the header as a whole: what it has
  // taken is counted here.
  void OnHeaderPart(beast::error_code ec, std::size_t taken) {
    header_bytes_ += taken;
    if (ec) return OnReadFailure(ec, 0);
    const bool done = parser_->is_header_done();
    const std::size_t seen = header_bytes_ + (done ? 0 : buffer_.size());
    if (seen > kMaxHeader) return OnReadFailure(http::error::header_limit, 0);
    if (done) return OnHeader();
    ReadHeaderPart();
  }

  // Whether ec means the client has gone, or the server is closing the connection.
  bool Gone(beast::error_code ec) const {
    return closed_ || (!timed_out_ && !evicted_ &&
                       (ec == net::error::operation_aborted || ec == http::error::end_of_stream ||
                        ec == http::error::partial_message || ec == net::error::connection_reset ||
                        ec == net::error::eof));
  }

  // The failure of a read of the request, answered when the client can still take an answer.
  void OnReadFailure(beast::error_code ec, std::size_t body_limit) {
    if (Gone(ec)) return Close();
    if (evicted_) {
      return Refuse(Failure(408,
                            "the request was not complete when its connection was needed "
                            "for another"));
    }
    if (timed_out_) {
      return Refuse(Failure(408, "the request was not complete within " +
                                     std::to_string(kRequestLimit.count()) + " s"));
    }
    if (ec == http::error::header_limit) {
      return Refuse(
          Failure(431, "the request's headers are over " + std::to_string(kMaxHeader) + " bytes"));
    }
    if (ec == http::error::body_limit) return Refuse(TooLarge(body_limit));
    Refuse(Failure(400, "malformed HTTP request: " + ec.message()));
  }

  void OnHeader() {
    const http::request_header<>& header = parser_->get();
    method_ = std::string(header.method_string());
    target_ = std::string(header.target());
    head_ = header.method() == http::verb::head;
    if (auto refused = FramingRefusal(header)) return Answer(std::move(*refused), false);
    if (AmbiguousLength(header)) {
      return Refuse(Failure(400, "the request's Content-Length is given more than once"));
    }
    if (header.count(http::field::host) > 1)
      return Refuse(Failure(400, "the request has more than one Host header"));
    const std::optional<std::string> host_field = Field(header, http::field::host);
    if (!host_field) return Refuse(Failure(400, "the request has no Host header"));
    // An absolute target's authority wins over the Host header (RFC 9112).
    const Target target = SplitTarget(target_);
    const std::string host = target.authority.value_or(*host_field);
    if (host != own_host_ && !HostAccepted(host, local_)) {
      return Refuse(Failure(421, "this server does not answer for the host " + LogField(host)));
    }
    HttpAnswer refusal{};
    route_ = service_.Routes().Find(method_, target.path, refusal);
    if (route_ == nullptr) return Refuse(std::move(refusal));
    const PolicyFields fields{Field(header, http::field::origin),
                              Field(header, http::field::content_type), host};
    if (auto refused = PolicyRefusal(route_->policy, fields)) return Refuse(std::move(*refused));
    if (parser_->content_length().value_or(0) > route_->max_body)
      return Refuse(TooLarge(route_->max_body));
    if (route_->slots && !(slot_ = route_->slots->Take())) return Refuse(Busy(*route_));
    parser_->body_limit(route_->max_body);
    if (parser_->is_done()) return Call();
    if (beast::iequals(header[http::field::expect], "100-continue")) return Continue();
    ReadBody();
  }

  // The interim 100 answer that a client waits for before it sends the body.
  void Continue() {
    interim_.emplace(http::status::continue_, parser_->get().version());
    http::async_write(socket_, *interim_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec || self->closed_) return self->Close();
                        self->ReadBody();
                      });
  }

  void ReadBody() {
    if (service_.Stopping()) return Close();
    const beast::error_code ec = PutBufferedBody();
    if (ec != http::error::need_more) return OnBody(ec);
    http::async_read(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnBody(ec); });
  }

  // Gives the parser the body's bytes already read; need_more when the body goes on past them.
  beast::error_code PutBufferedBody() {
    beast::error_code ec;
    while (!parser_->is_done() && !ec) {
      const std::size_t taken = buffer_.size() == 0 ? 0 : parser_->put(buffer_.data(), ec);
      buffer_.consume(taken);
      if (taken == 0 && !ec) ec = http::error::need_more;
    }
    return ec;
  }

  void OnBody(beast::error_code ec) {
    if (ec) return OnReadFailure(ec, route_->max_body);
    Call();
  }

  void Call() {
    if (service_.Stopping()) return Close();
    Enter(Phase::kCalling);
    Disarm();
    const bool keep_alive = parser_->keep_alive();
    auto request = std::make_shared<RouteRequest>();
    request->body = std::move(parser_->get().body());
    request->if_match = ListField(parser_->get(), http::field::if_match);
    if (!route_->dispatch) {
      return RunOnPool([route = route_, request] { return route->handler(*request); }, request,
                       keep_alive);
    }
    Dispatched dispatched = Guarded([&] { return route_->dispatch(*request); });
    if (!dispatched.answer) return RunOnPool(std::move(dispatched.work), request, keep_alive);
    call_ = request->call;
    Answer(std::move(*dispatched.answer), keep_alive);
  }

  // What work gives; work that throws anything is answered 500, and a call that gave up
  // waiting for another process's lock of the state file, 503.
  template <typename Work>
  static auto Guarded(const Work& work) -> decltype(work()) {
    try {
      return work();
    } catch (const sim::LockWaitAbandoned& e) {
      return {RetryLater(e.what())};
    } catch (const std::exception& e) {
      return {Failure(500, std::string("the call failed: ") + e.what())};
    } catch (...) {
      return {Failure(500, "the call failed: it threw something that is not an exception")};
    }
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
                  self->call_ = request->call;
                  self->Answer(std::move(answer), keep_alive);
                });
    });
  }

  // A request answered before its body is read: the connection stays open only when it has no
  // body; otherwise it closes after the answer, reading what the client still sends so that it
  // sees the answer rather than a reset.
  void Refuse(HttpAnswer answer) {
    const bool keep_alive =
        parser_ && parser_->is_header_done() && parser_->is_done() && parser_->keep_alive();
    Answer(std::move(answer), keep_alive);
  }

  void Answer(HttpAnswer answer, bool keep_alive) {
    slot_.reset();
    if (closed_) return;
    keep_alive = keep_alive && !service_.Stopping() && !evicted_;
    answer_ = {};
    answer_.version(parser_ && parser_->is_header_done() ? parser_->get().version() : 11);
    answer_.result(static_cast<unsigned>(answer.status));
    answer_.set(http::field::content_type, answer.content_type);
    // No page of another site may frame what this server answers (clickjacking).
    answer_.set(http::field::x_frame_options, "DENY");
    for (const auto& [name, value] : answer.headers) answer_.set(name, value);
    answer_.keep_alive(keep_alive);
    body_ = answer.shared_body ? std::move(answer.shared_body)
                               : std::make_shared<const std::string>(std::move(answer.body));
    answer_.body() = {body_->data(), body_->size()};
    answer_.prepare_payload();
    if (head_) answer_.body() = {};
    Log(answer.status);
    Enter(Phase::kWriting);
    Arm(Hurried() ? Clock::duration(kStopLimit) : Clock::duration(kWriteLimit));
    http::async_write(socket_, answer_,
                      [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                        if (ec || self->closed_) return self->Close();
                        if (!keep_alive) return self->Linger();
                        self->WaitForRequest();
                      });
  }

  void Linger() {
    Enter(Phase::kClosing);
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (service_.Stopping()) return Close();
    Arm(Hurried() ? Clock::duration(kStopLimit) : Clock::duration(kLingerLimit));
    buffer_.clear();
    Drain();
  }

  void Drain() {
    socket_.async_read_some(buffer_.prepare(kReadSize),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec || self->closed_) return self->Close();
                              self->Drain();
                            });
  }

  // A stopping server, or a connection given up for another, gives its answer little time.
  bool Hurried() const { return evicted_ || service_.Stopping(); }

  void OnStop() {
    if (phase_ == Phase::kCalling) return;  // answered once the call ends
    if (phase_ == Phase::kWriting) return Arm(kStopLimit);
    Close();
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    deadline_.cancel();
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  void Log(int status) {
    AccessLog& log = service_.Log();
    if (!log.On()) return;
    log.Request(method_, PathOf(target_), call_, status,
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_));
  }

  Service& service_;
  tcp::socket socket_;
  net::steady_timer deadline_;
  Clock::time_point due_ = Clock::time_point::max();  // when the wait for the client ends
  bool waiting_ = false;                              // on deadline_
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::empty_body>> interim_;
  http::response<http::span_body<const char>> answer_;
  std::shared_ptr<const std::string> body_;  // what answer_'s body spans
  Endpoint local_{};
  std::string own_host_;  // local_ as a Host header names it, which HostAccepted accepts
  const Route* route_ = nullptr;
  std::shared_ptr<void> slot_;  // the route's slot, held from the header to the answer
  std::atomic<Phase> phase_{Phase::kOpened};
  std::atomic<std::uint32_t> since_;
  std::atomic<bool> counted_{true};  // holds one of the service's slots
  bool evicted_ = false;
  std::size_t header_bytes_ = 0;
  bool timed_out_ = false;
  bool closed_ = false;
  bool head_ = false;
  Clock::time_point started_ = Clock::now();
  std::string method_;
  std::string target_;
  std::string call_ = "-";
};

void Service::Add(const std::shared_ptr<Session>& session) {
  ++live_;
  const std::lock_guard<std::mutex> lock(mutex_);
  sessions_.emplace(session.get(), session);
}

void Service::Remove(Session* session) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(session);
  }
  if (session->GiveUpSlot() && live_-- == kMaxConnections && resume_) resume_();
}

std::uint32_t Service::Now() const {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began_).count());
}

bool Service::Evict() {
  std::shared_ptr<Session> victim;
  {
    const std::lock_guard<std::mutex> lock(mutex_);  // a session in the map is not yet destroyed
    const std::uint32_t now = Now();
    Session* idle = nullptr;
    Session* reading = nullptr;
    std::uint32_t idle_age = 0;
    std::uint32_t reading_age = 0;
    for (const auto& entry : sessions_) {
      Session* session = entry.first;
      if (!session->HoldsSlot()) continue;  // evicted already, closing
      const Phase phase = session->Doing();
      const std::uint32_t age = now - session->Since();
      if ((phase == Phase::kWaiting || phase == Phase::kClosing) && (!idle || age >= idle_age)) {
        idle = session;
        idle_age = age;
      } else if ((phase == Phase::kOpened || phase == Phase::kReading) &&
                 (!reading || age >= reading_age)) {
        reading = session;
        reading_age = age;
      }
    }
    Session* chosen = idle != nullptr ? idle : reading;
    if (chosen != nullptr) victim = sessions_[chosen].lock();
  }
  if (!victim || !victim->GiveUpSlot()) return false;
  --live_;
  victim->Evict();
  return true;
}

void Service::Run() {
  std::vector<std::thread> threads;
  threads.reserve(contexts_.size());
  for (const auto& context : contexts_) threads.emplace_back([&context] { context->run(); });
  for (std::thread& thread : threads) thread.join();
}

void Service::StopSessions() {
  stopping_ = true;
  work_.clear();
  std::vector<std::shared_ptr<Session>> sessions;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : sessions_) {
      if (auto session = entry.second.lock()) sessions.push_back(std::move(session));
    }
  }
  for (const auto& session : sessions) session->Stop();
}

// Accepts connections up to the limit; past it, they wait in the listen backlog.
class Listener {
 public:
  explicit Listener(Service& service)
      : service_(service), acceptor_(service.ListenerContext()), retry_(acceptor_.get_executor()) {
    service_.OnFallBelowLimit(
        [this] { net::post(acceptor_.get_executor(), [this] { Resume(); }); });
  }

  // Binds and listens; returns the port bound. Throws std::system_error when it cannot.
  int Bind(const Endpoint& endpoint) {
    const tcp::endpoint where(net::ip::make_address(endpoint.address),
                              static_cast<unsigned short>(endpoint.port));
    try {
      acceptor_.open(where.protocol());
      // SO_REUSEADDR alone, so that a second server on the port is refused.
      acceptor_.set_option(tcp::acceptor::reuse_address(true));
      acceptor_.bind(where);
      acceptor_.listen(kListenBacklog);
    } catch (const boost::system::system_error& e) {
      throw std::system_error(e.code().value(), std::system_category());
    }
    return acceptor_.local_endpoint().port();
  }

  void Start() {
    net::post(acceptor_.get_executor(), [this] { Accept(); });
  }

  // From any thread.
  void Stop() {
    net::post(acceptor_.get_executor(), [this] {
      stopped_ = true;
      beast::error_code ignored;
      acceptor_.close(ignored);
      retry_.cancel();
    });
  }

  bool Failed() const { return failed_; }

 private:
  void Accept() {
    acceptor_.async_accept(
        service_.NextContext(),
        [this](beast::error_code ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
  }

  void OnAccept(beast::error_code ec, tcp::socket socket) {
    if (stopped_) return;
    if (ec) return OnAcceptFailure(ec);
    auto session = std::make_shared<Session>(service_, std::move(socket));
    service_.Add(session);
    session->Start();
    if (service_.Live() < kMaxConnections) return Accept();
    paused_ = true;
    if (!warned_) {
      warned_ = true;
      service_.Log().Message("webapi-host: " + std::to_string(kMaxConnections) +
                             " connections at once; a new one closes the one idle longest\n");
    }
    WaitAtLimit();
  }

  // At the limit, a connection waiting in the backlog takes the slot of another (Service's
  // Evict); while every connection waits on a call or its answer, it waits there and the
  // connections are looked at again a moment later.
  void WaitAtLimit() {
    if (waiting_) return;
    waiting_ = true;
    acceptor_.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
      waiting_ = false;
      if (ec || stopped_ || !paused_) return;
      if (service_.Evict()) return Resume();
      retry_.expires_after(kLookAgain);
      retry_.async_wait([this](beast::error_code wait) {
        if (!wait && !stopped_ && paused_) WaitAtLimit();
      });
    });
  }

  void OnAcceptFailure(beast::error_code ec) {
    // Out of files or memory for the moment: nginx too waits and tries again.
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
        ec == net::error::no_memory || ec.value() == ENFILE) {
      retry_.expires_after(kAcceptRetry);
      retry_.async_wait([this](beast::error_code wait) {
        if (!wait && !stopped_) Accept();
      });
      return;
    }
    if (ec == net::error::connection_aborted) return Accept();
    service_.Log().Message(
        "webapi-host: the server stopped accepting connections: " + ec.message() + "\n");
    failed_ = true;
    stopped_ = true;
    service_.StopSessions();
  }

  void Resume() {
    if (!paused_ || stopped_ || service_.Live() >= kMaxConnections) return;
    paused_ = false;
    Accept();
  }

  Service& service_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  bool paused_ = false;
  bool waiting_ = false;  // for a connection in the backlog, at the limit
  bool warned_ = false;
  bool stopped_ = false;
  std::atomic<bool> failed_{false};
};

}  // namespace

struct Server::Parts {
  Parts(RouteTable routes, AccessLog& log, unsigned threads)
      : service(std::move(routes), log, threads), listener(service) {}
  Service service;
  Listener listener;
};

Server::Server(RouteTable routes, AccessLog& log, unsigned threads)
    : parts_(std::make_unique<Parts>(std::move(routes), log, threads)) {}

Server::~Server() = default;

int Server::Bind(const Endpoint& endpoint) { return parts_->listener.Bind(endpoint); }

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

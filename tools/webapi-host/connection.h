// A connection's socket under its deadline, apart from the requests it serves: the bytes its
// client sends read into its request reader, each step run so that a fault ends this connection
// alone, and its end: closed at once, after a lingering read once its last answer is sent, at the
// server's stop, or when its slot goes to another (ConnectionSet's rule). Session is the class
// that serves the requests (serve.cpp): it answers a fault, and the reads of its requests it
// begins go on in its own steps.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "answer.h"
#include "connection_set.h"
#include "deadline.h"
#include "log_field.h"
#include "request_reader.h"
#include "service.h"

namespace host {

constexpr auto kLingerLimit = std::chrono::seconds(2);       // reading what follows a refusal
constexpr auto kStopLimit = std::chrono::milliseconds(900);  // for answers still going out
constexpr std::size_t kReadSize = 4096;                      // while idle or lingering

template <typename Session>
class Connection : public TrackedConnection, public std::enable_shared_from_this<Session> {
 public:
  using Clock = std::chrono::steady_clock;
  using Socket = boost::asio::ip::tcp::socket;
  using ErrorCode = boost::beast::error_code;

  Connection(Service& service, Socket socket)
      : TrackedConnection(service.Connections().Now()),
        service_(service),
        socket_(std::move(socket)),
        deadline_(socket_.get_executor(), [this] {
          ErrorCode ignored;
          socket_.cancel(ignored);
        }) {}
  ~Connection() override { service_.Connections().Remove(this); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // From any thread: calls already running finish and are answered; everything else closes.
  void Stop() override {
    OnThisConnection([this] { OnStop(); });
  }

  // Closes the connection as soon as it has no request, or answers 408 to the one it is reading.
  void Evict() override {
    OnThisConnection([this] { OnEvicted(); });
  }

 protected:
  // Runs step on this connection's thread, which the connection outlasts.
  template <typename Step>
  void OnThisConnection(Step step) {
    boost::asio::post(socket_.get_executor(), [self = this->shared_from_this(), step] { step(); });
  }

  // Returns when the phase was entered, for the wait it begins: one look at the clock for both.
  Clock::time_point Enter(Phase phase, std::size_t received = 0) {
    const Clock::time_point now = Clock::now();
    TrackedConnection::Enter(phase, service_.Connections().At(now),
                             static_cast<std::uint32_t>(received));
    return now;
  }

  // Reads what the client sends next into the buffer, then goes on with then. A full buffer holds
  // a header, a chunk's line or a trailer that is not yet complete: over the header's limit.
  void ReadMore(void (Session::*then)(ErrorCode)) {
    if (reader_.Full()) return (Self().*then)(boost::beast::http::error::header_limit);
    socket_.async_read_some(reader_.Room(),
                            [self = this->shared_from_this(), then](ErrorCode ec, std::size_t n) {
                              self->Safely([&] {
                                if (self->closed_) return self->Close();
                                if (!ec) {
                                  self->reader_.Received(n);
                                  self->Count(n);
                                }
                                ((*self).*then)(ec);
                              });
                            });
  }

  // Runs a step of this connection. Whatever it throws (Beast's parser, a completion, a route)
  // ends this connection alone: answered 500 when no answer has begun, and told in the log.
  template <typename Step>
  void Safely(const Step& step) {
    try {
      step();
    } catch (const std::exception& e) {
      Fault(e.what());
    } catch (...) {
      Fault("something that is not an exception");
    }
  }

  // After an answer that ends the connection: reads what the client still sends so that it sees
  // the answer rather than a reset.
  void Linger() {
    Enter(Phase::kClosing);
    ErrorCode ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
    if (service_.Stopping()) return Close();
    deadline_.Arm(IsGivenLittleTime() ? Clock::duration(kStopLimit)
                                      : Clock::duration(kLingerLimit));
    Drain();
  }

  // A stopping server, or a connection given up for another, gives its answer little time.
  bool IsGivenLittleTime() const { return evicted_ || service_.Stopping(); }

  void Close() {
    if (closed_) return;
    closed_ = true;
    deadline_.Cancel();
    ErrorCode ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  Service& service_;
  Socket socket_;
  Deadline deadline_;
  RequestReader reader_;
  bool evicted_ = false;
  bool closed_ = false;

 private:
  Session& Self() { return static_cast<Session&>(*this); }

  void Fault(const std::string& what) {
    service_.Log().Message("webapi-host: a connection ended on a fault: " + LogField(what) + "\n");
    const Phase phase = PhaseNow();
    if (!closed_ && phase != Phase::kWriting && phase != Phase::kClosing) {
      try {
        return Self().Answer(Failure(500, "the request could not be answered: " + what), false);
      } catch (...) {
      }
    }
    Close();
  }

  void Drain() {
    socket_.async_read_some(reader_.Discard(kReadSize),
                            [self = this->shared_from_this()](ErrorCode ec, std::size_t) {
                              if (ec || self->closed_) return self->Close();
                              self->Drain();
                            });
  }

  void OnEvicted() {
    evicted_ = true;
    const Phase phase = PhaseNow();
    if (phase == Phase::kOpened || phase == Phase::kWaiting || phase == Phase::kClosing)
      return Close();
    ErrorCode ignored;
    if (phase == Phase::kReading) socket_.cancel(ignored);  // answered as the read fails
    // A call or an answer under way ends the connection once it is written.
  }

  void OnStop() {
    if (PhaseNow() == Phase::kCalling) return;  // answered once the call ends
    if (PhaseNow() == Phase::kWriting) return deadline_.Arm(kStopLimit);
    Close();
  }
};

}  // namespace host

// webapi-host serve's HTTP server on Boost.Beast: the connections, each request read, checked
// and answered by the route table, and the stop that lets calls already running finish.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "access_log.h"
#include "endpoint.h"
#include "route_table.h"

namespace host {

// The request line and header fields of a request, in all, with a chunked body's extensions and
// trailer fields, are answered 431 past this size.
constexpr std::size_t kMaxHeader = std::size_t{8} * 1024;
// Calls run at once while none is blocked (more threads join when they block); with
// --isolate, the child processes that run them.
constexpr std::size_t kCallRunners = 4;
// What a connection reads ahead of the parser at most: a header, a chunk's line or a trailer
// that fills it is over kMaxHeader.
constexpr std::size_t kMaxBuffered = std::size_t{16} * 1024;
// A request not complete this long after its first byte is answered 408.
constexpr auto kRequestLimit = std::chrono::seconds(10);

class Server {
 public:
  // Answers by routes on threads network threads, each with a context of its own, and logs each
  // request to log.
  Server(RouteTable routes, AccessLog& log, unsigned threads);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; returns the port bound. Throws std::system_error when it cannot.
  int Bind(const Endpoint& endpoint);
  // Accepts and answers until Stop has run and every connection has closed; false when it
  // stopped because accepting failed.
  bool Run();
  // From any thread, as often as it comes: stops accepting, starts no new call, answers the
  // calls already running and closes every other connection.
  void Stop();

 private:
  struct Parts;  // what includes Beast
  std::unique_ptr<Parts> parts_;
};

}  // namespace host

// What webapi-host serve answers, apart from any HTTP library: one row per method and path, the
// refusals that every route of a kind shares, the checks made before any route is chosen, and
// the paths that messages over HTTP leave out.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

// Where the server listens, or the address a connection came in on: a numeric IPv4 or IPv6
// address and a port (0 when listening: any free one).
struct Endpoint {
  std::string address;
  int port;
  bool ipv6;
  bool loopback;
};

// Where the API is served: the calls named in the body at kApiPath, and each method at
// kMethodPaths + API/METHOD.
constexpr char kApiPath[] = "/api";
constexpr char kMethodPaths[] = "/api/";

// What the server sends for a request: its status, its body and its headers.
struct HttpAnswer {
  int status;
  std::string body;                                          // sent as it is
  std::string_view content_type = "application/json";        // a literal's or an embedded file's
  std::vector<std::pair<std::string, std::string>> headers;  // beside Content-Type
  // Sent instead of body when set: bytes that several answers share.
  std::shared_ptr<const std::string> shared_body = nullptr;
};

// status and text, a JSON document, with a newline.
HttpAnswer JsonAnswer(int status, std::string text);

// The host's own failure: {"success": false, "error": {"message": MESSAGE}} and a newline.
HttpAnswer Failure(int status, const std::string& message);
// The same with 503 and Retry-After: 1, for what may be served a moment later.
HttpAnswer RetryLater(const std::string& message);

// The largest request body of a call.
constexpr std::size_t kMaxCallBody = std::size_t{64} * 1024;

// What a handler is given of a request, and what it tells the access log.
struct RouteRequest {
  std::string path;  // the target's path, without its query
  std::string body;
  std::optional<std::string> if_match;       // the If-Match fields, joined by commas
  std::optional<std::string> if_none_match;  // the If-None-Match fields, joined by commas
  std::string call = "-";                    // API.METHOD once the body names them
};

// The refusals a route takes before its body is read.
enum class Policy {
  kRead,        // only the Host check that every request takes
  kJsonChange,  // a change: 403 for another site's Origin, 415 for a body not application/json
};

// How many requests of a route may be held at once, from their header to their answer; the
// others are answered 503 before their body is read.
class Slots {
 public:
  explicit Slots(std::size_t limit) : limit_(limit) {}
  // A slot, given back when the last copy goes; null when every slot is taken.
  std::shared_ptr<void> Take();

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> taken_{0};
};

// What a request becomes on the network thread: its answer, when nothing in it can block, or
// else the work to run on the call pool.
struct Dispatched {
  std::optional<HttpAnswer> answer;
  std::function<HttpAnswer()> work = nullptr;
};

struct Route {
  const char* method;  // HEAD is answered by the GET row, without its body
  const char* path;
  Policy policy;
  std::size_t max_body;
  // Runs on the call pool, where it may block (a set waits for its commit).
  std::function<HttpAnswer(RouteRequest&)> handler;
  std::shared_ptr<Slots> slots = nullptr;  // null: no limit
  // When given, takes the request on the network thread in handler's place; it never blocks.
  std::function<Dispatched(RouteRequest&)> dispatch = nullptr;
  // Serves every path that begins with path (which then ends in '/') and that no row serves
  // exactly.
  bool below = false;
};

// Messages over HTTP name the files by their file names only; these are the paths to shorten.
class Redactor {
 public:
  explicit Redactor(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  std::string operator()(std::string message) const;

 private:
  std::vector<std::string> paths_;
};

class RouteTable {
 public:
  explicit RouteTable(std::vector<Route> routes);

  // The row for method (HEAD taken as GET) and path (the request target without its query),
  // a row serving the path exactly before one serving the paths below its own; otherwise
  // nullptr, and refusal holds 404 for a path that no row serves or 405 (with Allow) for a
  // method not served at that path.
  const Route* Find(const std::string& method, const std::string& target,
                    HttpAnswer& refusal) const;

 private:
  // The methods served at path by the rows serving it exactly, or those below their own.
  std::string MethodsAt(const std::string& path, bool below) const;
  // 405 for method at path, with the methods allowed there.
  static HttpAnswer NotServed(const std::string& method, const std::string& path,
                              const std::string& allowed);

  std::vector<Route> routes_;
};

// A request target in origin form ("/api?x") or in absolute form ("http://HOST/api?x"), whose
// authority stands for the Host header.
struct Target {
  std::string path;                      // with its query; "/" for an absolute form without one
  std::optional<std::string> authority;  // the absolute form's
};
Target SplitTarget(const std::string& target);

// target up to its query.
std::string PathOf(const std::string& target);

// Whether host (the Host header) names the address the connection came in on: by number with
// its port, or as localhost (with or without the port) when that address is a loopback one.
bool HostAccepted(const std::string& host, const Endpoint& local);

// What a route's policy looks at in a request.
struct PolicyFields {
  std::optional<std::string_view> origin;
  std::optional<std::string_view> content_type;
  std::string_view host;  // as accepted by HostAccepted
};

// 403 or 415 when the route's policy refuses the request.
std::optional<HttpAnswer> PolicyRefusal(Policy policy, const PolicyFields& request);

}  // namespace host

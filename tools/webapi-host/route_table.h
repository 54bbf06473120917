// What webapi-host serve answers at which method and path, apart from any HTTP library: one row
// per method and path, with the policy (request_policy.h) and the body limit it takes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answer.h"
#include "request_policy.h"
#include "slots.h"

namespace host {

// Where the API is served: the calls named in the body at kApiPath, and each method at
// kMethodPaths + API/METHOD.
constexpr char kApiPath[] = "/api";
constexpr char kMethodPaths[] = "/api/";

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

}  // namespace host

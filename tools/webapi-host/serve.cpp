#include "serve.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "console.h"
#include "routes.h"

namespace host {
namespace {

const char kPath[] = "/api";
const char kTracePath[] = "/api/trace";
const char kDevicePath[] = "/device";

std::string Url(const Endpoint& endpoint, int port) {
  const std::string address = endpoint.ipv6 ? "[" + endpoint.address + "]" : endpoint.address;
  return "http://" + address + ":" + std::to_string(port) + kPath;
}

// cpp-httplib runs a request from start to end on one thread and hands its logger only the
// request and the response, so the rest of the access-log line is kept per thread.
struct Trace {
  std::optional<std::chrono::steady_clock::time_point> start;  // unset: the request was unreadable
  std::string call = "-";
};
thread_local Trace trace;

// Control characters from a client never reach the log as such.
std::string Printable(const std::string& text) {
  if (text.empty()) return "-";
  std::string printable = text;
  for (char& c : printable) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return printable;
}

using Answer = HttpAnswer;

Answer TooLarge(std::size_t limit) {
  return Failure(413, "the request body is over " + std::to_string(limit) + " bytes");
}

void Send(httplib::Response& res, const Answer& answer) {
  res.status = answer.status;
  res.set_content(answer.body, "application/json");
}

Answer AnswerListing(const Catalog& catalog) {
  Json::Value reply(Json::objectValue);
  reply["success"] = true;
  reply["data"] = Listing(catalog);
  return {200, RenderReply(reply) + "\n"};
}

Answer AnswerCall(const Catalog& catalog, const std::string& body) {
  return host::AnswerCall(catalog, body, trace.call);
}

// The body is read here, not by cpp-httplib, so that a chunked body is held to the limit too.
// The rest of a body too large is read and dropped: cpp-httplib keeps the connection open, so
// what is left unread would be taken for the next request.
void HandleBody(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& read, std::size_t limit,
                const std::function<Answer(const std::string&)>& answer) {
  std::string body;
  bool too_large = false;
  const bool complete = read([&](const char* data, std::size_t size) {
    too_large = too_large || body.size() + size > limit;
    if (!too_large) body.append(data, size);
    return true;
  });
  // A declared length over the limit makes cpp-httplib skip the body and fail the read.
  too_large = too_large || req.get_header_value<std::uint64_t>("Content-Length") > limit;
  if (too_large) return Send(res, TooLarge(limit));
  Send(res, complete ? answer(body) : Failure(400, "the request body could not be read"));
}

void HandlePost(const Catalog& catalog, const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& read) {
  HandleBody(req, res, read, kMaxCallBody,
             [&](const std::string& body) { return AnswerCall(catalog, body); });
}

bool ServeAsset(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET" && req.method != "HEAD") return false;
  const console::Asset* asset = console::Find(req.path);
  if (asset == nullptr) return false;
  for (const console::Header& header : console::kAssetHeaders)
    res.set_header(header.name, header.value);
  res.set_content(std::string(asset->body), std::string(asset->content_type));
  return true;
}

void MethodNotAllowed(const httplib::Request& req, httplib::Response& res) {
  res.set_header("Allow", "GET, POST");
  Send(res, Failure(405, req.method + " is not served at " + kPath +
                             ": GET lists the APIs, POST calls a method"));
}

httplib::Server::HandlerResponse PreRoute(const Catalog& catalog, const httplib::Request& req,
                                          httplib::Response& res) {
  trace = Trace{std::chrono::steady_clock::now()};
  if (ServeAsset(req, res)) return httplib::Server::HandlerResponse::Handled;
  if (req.path != kPath) return httplib::Server::HandlerResponse::Unhandled;
  // cpp-httplib routes these methods (reading their bodies first); it refuses the others
  // (TRACE, CONNECT) as malformed, and they carry no body it would read.
  const char* const routed[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};
  if (std::none_of(std::begin(routed), std::end(routed),
                   [&](const char* method) { return req.method == method; })) {
    MethodNotAllowed(req, res);
    return httplib::Server::HandlerResponse::Handled;
  }
  // A request with neither a length nor chunks has an empty body; cpp-httplib would wait for
  // one until its read timeout.
  if (req.method == "POST" && !req.has_header("Content-Length") &&
      !req.has_header("Transfer-Encoding")) {
    Send(res, AnswerCall(catalog, ""));
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

// Failures that cpp-httplib answers itself get a JSON body like the host's own.
void DescribeFailure(const httplib::Request& req, httplib::Response& res) {
  if (!res.body.empty()) return;
  switch (res.status) {
    case 400:
      return Send(res, Failure(400, "malformed HTTP request"));
    case 404:
      return Send(res, Failure(404, "nothing is served at " + Printable(req.path) +
                                        "; the API is at " + kPath));
    case 413:
      return Send(res, TooLarge(req.path == kDevicePath ? kMaxDeviceBody : kMaxCallBody));
    default:
      return Send(res, Failure(res.status, "HTTP status " + std::to_string(res.status)));
  }
}

void Log(const httplib::Request& req, const httplib::Response& res) {
  using std::chrono::microseconds;
  const std::string elapsed =
      trace.start ? std::to_string(std::chrono::duration_cast<microseconds>(
                                       std::chrono::steady_clock::now() - *trace.start)
                                       .count()) +
                        "us"
                  : "-";
  const std::string line = Printable(req.method) + " " + Printable(req.path) + " " +
                           Printable(trace.call) + " " + std::to_string(res.status) + " " +
                           elapsed + "\n";
  std::fputs(line.c_str(), stderr);
  trace = Trace{};
}

void Configure(httplib::Server& server, const Catalog& catalog) {
  // SO_REUSEADDR alone: cpp-httplib's default SO_REUSEPORT would let a second server share the
  // port silently.
  server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // A reply goes out in two writes, headers then body; with Nagle's algorithm the body waits
  // for the client's delayed acknowledgement of the headers, some 40 ms.
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(kMaxDeviceBody);
  server.set_keep_alive_timeout(1);  // how long a stop may wait for an idle connection
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    return PreRoute(catalog, req, res);
  });
  server.Get(kPath, [&](const httplib::Request&, httplib::Response& res) {
    Send(res, AnswerListing(catalog));
  });
  server.Post(kPath,
              [&](const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& read) { HandlePost(catalog, req, res, read); });
  server.Post(kTracePath, [&](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& read) {
    HandleBody(req, res, read, kMaxCallBody,
               [&](const std::string& body) { return AnswerTrace(catalog, body, trace.call); });
  });
  server.Get(kDevicePath,
             [](const httplib::Request&, httplib::Response& res) { Send(res, AnswerDevice()); });
  server.Put(kDevicePath, [](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& read) {
    HandleBody(req, res, read, kMaxDeviceBody, ReplaceDevice);
  });
  server.Put(kPath, MethodNotAllowed);
  server.Delete(kPath, MethodNotAllowed);
  server.Patch(kPath, MethodNotAllowed);
  server.Options(kPath, MethodNotAllowed);
  server.set_error_handler(DescribeFailure);
  server.set_logger(Log);
}

int Bind(httplib::Server& server, const Endpoint& endpoint) {
  errno = 0;
  const int port = endpoint.port == 0 ? server.bind_to_any_port(endpoint.address)
                   : server.bind_to_port(endpoint.address, endpoint.port) ? endpoint.port
                                                                          : -1;
  if (port < 0) {
    throw HostError("cannot listen on " + Url(endpoint, endpoint.port) + ": " +
                    (errno != 0 ? std::strerror(errno) : "the address cannot be bound"));
  }
  return port;
}

void Welcome(const Catalog& catalog, const std::string& url, const std::string& state_file) {
  std::cout << "webapi-host serving " << url << "\n"
            << "console: " << url.substr(0, url.size() - std::strlen(kPath)) << "/\n"
            << "state file: " << state_file << "\n"
            << "try: curl -s " << url << "\n";
  if (!catalog.Rows().empty()) {
    const KIVO::APITableEntry& row = catalog.Rows().front();
    std::cout << "     curl -s " << url << " -d '{\"api\": \"" << row.api << "\", \"method\": \""
              << row.method << "\"}'\n";
  }
  std::cout << "Ctrl-C stops it." << std::endl;
}

// SIGINT and SIGTERM stop the server; SIGUSR1 wakes the thread that waits for them when the
// server ends by itself. All are blocked before any thread starts, so that only that thread
// takes them.
sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

}  // namespace

Endpoint ParseListen(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  std::string address = text.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
  const bool ipv6 = address.size() > 2 && address.front() == '[' && address.back() == ']';
  if (ipv6) address = address.substr(1, address.size() - 2);
  in6_addr bytes{};
  const bool numeric = inet_pton(ipv6 ? AF_INET6 : AF_INET, address.c_str(), &bytes) == 1;
  if (!numeric || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
    throw UsageError(
        "--listen takes ADDR:PORT with a numeric address, such as 127.0.0.1:8080 or "
        "[::1]:0, not \"" +
        text + "\"");
  }
  const bool loopback = ipv6 ? IN6_IS_ADDR_LOOPBACK(&bytes)
                             : reinterpret_cast<const unsigned char*>(&bytes)[0] == 127;
  return {address, std::stoi(port), ipv6, loopback};
}

int Serve(const Catalog& catalog, const std::string& state_file, const Endpoint& endpoint) {
  UseStateFile(state_file);
  const sigset_t stop_signals = BlockStopSignals();
  std::signal(SIGPIPE, SIG_IGN);
  httplib::Server server;
  Configure(server, catalog);
  const int port = Bind(server, endpoint);
  if (!endpoint.loopback) {
    std::cerr << "webapi-host: warning: " << endpoint.address
              << " is not a loopback address; whoever reaches it can change the device\n";
  }
  Welcome(catalog, Url(endpoint, port), state_file);

  std::atomic<int> stop_signal{0};
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    stop_signal = signal;
    server.stop();
  });
  server.listen_after_bind();
  // A stop by signal sets stop_signal before it stops the server.
  const int signal = stop_signal;
  if (signal == 0) pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();
  if (signal == 0) {
    std::cerr << "webapi-host: the server stopped accepting connections\n";
    return 2;
  }
  const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGUSR1";
  std::cerr << "webapi-host: stopped by " << name << "\n";
  return 0;
}

}  // namespace host

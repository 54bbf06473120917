// Pressure on webapi-host serve's limits, on 127.0.0.1 only, and a probe that calls get on a new
// connection at a steady pace and times each answer. The pressure is one of these cases:
//   limits        600 idle connections, 25 clients that send a header line and 25 that send a
//                 body byte every 3 s (the default)
//   hogs          1 100 keep-alive connections, each sending a get every 4 s
//   reconnectors  1 100 idle connections, each reconnecting when the server closes it
//   slowloris     1 100 clients that send a header line every 9 s
//   flood         8 connections that send requests as fast as they are answered, each with a
//                 long path, so that the access log grows quickly
//   eviction      1 020 connections whose requests never finish (a byte every 2 s) and 50 new
//                 such connections a second; beside the probe, the clients the server spares
//                 at its cap: two keep-alive clients, idle 100 ms and 800 ms between gets, and
//                 a slow one sending each get of 300 bytes at 100 bytes a second
// Every client reconnects when the server closes it. After the probe's time it prints one line
// of figures and keeps every other connection open until its standard input closes, so that a
// stop can be timed with them connected.
//
//   ovs_stress PORT SECONDS [CASE]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIdleClients = 600;
constexpr int kSlowHeaderClients = 25;
constexpr int kSlowBodyClients = 25;
constexpr auto kDrip = std::chrono::seconds(3);
constexpr auto kProbePause = std::chrono::milliseconds(10);
constexpr int kProbeTimeoutMs = 5000;
constexpr int kPollMs = 100;
constexpr int kChurners = 50;  // one of them reconnects every 20 ms: 50 new connections a second
constexpr auto kChurnPause = std::chrono::milliseconds(20);

std::string HostHeader(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(port));
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

enum class Kind { kIdle, kSlowHeader, kSlowBody, kKeepAlive, kFlood, kTrickle, kChurn };

struct Client {
  Kind kind;
  Clock::duration drip;  // between what it sends after its start
  int fd = -1;
  Clock::time_point next_drip;
};

// A get on a kept connection, and a request that writes a long access-log line.
std::string Get(int port) {
  const std::string body = R"({"api": "KIVO.Core.Network.OVS", "method": "get"})";
  return "POST /api HTTP/1.1\r\n" + HostHeader(port) +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string LongLogLine(int port) {
  return "GET /" + std::string(400, 'x') + " HTTP/1.1\r\n" + HostHeader(port) + "\r\n";
}

struct Pressure {
  long reconnects = 0;
  long timeouts_answered = 0;  // 408s read by the slow clients
  long connect_failures = 0;
};

// The first bytes of each kind, and what it sends every kDrip after them.
std::string Start(Kind kind, int port) {
  switch (kind) {
    case Kind::kIdle:
      return "";
    case Kind::kSlowHeader:
      return "POST /api HTTP/1.1\r\n" + HostHeader(port);
    case Kind::kSlowBody:
      return "POST /api HTTP/1.1\r\n" + HostHeader(port) +
             "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n";
    case Kind::kKeepAlive:
      return Get(port);
    case Kind::kFlood:
      return LongLogLine(port);
    case Kind::kTrickle:
    case Kind::kChurn:
      return "POST /api HTTP/1.1\r\n" + HostHeader(port) + "X-Drip: ";
  }
  return "";
}

std::string Drip(Kind kind, int port) {
  switch (kind) {
    case Kind::kSlowHeader:
      return "X-Drip: 1\r\n";
    case Kind::kSlowBody:
      return " ";
    case Kind::kKeepAlive:
      return Get(port);
    case Kind::kTrickle:
    case Kind::kChurn:
      return "a";
    case Kind::kIdle:
    case Kind::kFlood:
      break;
  }
  return "";
}

void Open(Client& client, int port, Pressure& pressure) {
  client.fd = Connect(port);
  if (client.fd < 0) {
    ++pressure.connect_failures;
    return;
  }
  SendAll(client.fd, Start(client.kind, port));
  client.next_drip = Clock::now() + client.drip;
}

// Reads what the server sent; reconnects when it has closed the connection.
void Serve(Client& client, int port, Pressure& pressure, bool reconnect) {
  char buffer[4096];
  const ssize_t n = recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) {
    if (std::string(buffer, static_cast<std::size_t>(n)).rfind("HTTP/1.1 408", 0) == 0)
      ++pressure.timeouts_answered;
    // A flood sends its next request as each answer comes (answers are smaller than a read).
    if (client.kind == Kind::kFlood && reconnect) SendAll(client.fd, LongLogLine(port));
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  close(client.fd);
  client.fd = -1;
  if (!reconnect) return;
  ++pressure.reconnects;
  Open(client, port, pressure);
}

struct Group {
  Kind kind;
  int count;
  Clock::duration drip;
};

// The clients of a case, or none for a case that does not exist.
std::vector<Client> Clients(const std::string& name) {
  constexpr int kMany = 1100;  // more than the server's 1 024 connections
  std::vector<Group> groups;
  if (name == "limits") {
    groups = {{Kind::kIdle, kIdleClients, kDrip},
              {Kind::kSlowHeader, kSlowHeaderClients, kDrip},
              {Kind::kSlowBody, kSlowBodyClients, kDrip}};
  } else if (name == "hogs") {
    groups = {{Kind::kKeepAlive, kMany, std::chrono::seconds(4)}};
  } else if (name == "reconnectors") {
    groups = {{Kind::kIdle, kMany, kDrip}};
  } else if (name == "slowloris") {
    groups = {{Kind::kSlowHeader, kMany, std::chrono::seconds(9)}};
  } else if (name == "flood") {
    groups = {{Kind::kFlood, 8, kDrip}};
  } else if (name == "eviction") {
    groups = {{Kind::kTrickle, 1020, std::chrono::seconds(2)},
              {Kind::kChurn, kChurners, std::chrono::seconds(2)}};
  }
  std::vector<Client> clients;
  for (const Group& group : groups) {
    for (int i = 0; i < group.count; ++i)
      clients.push_back({group.kind, group.drip, -1, Clock::now()});
  }
  return clients;
}

// Closes the next churning client's connection and opens another.
void Churn(std::vector<Client>& clients, std::size_t& churned, int port, Pressure& pressure) {
  for (std::size_t tried = 0; tried < clients.size(); ++tried) {
    Client& client = clients[churned++ % clients.size()];
    if (client.kind != Kind::kChurn) continue;
    if (client.fd >= 0) close(client.fd);
    Open(client, port, pressure);
    return;
  }
}

// Keeps the pressure on until stop, then holds the connections until standard input closes.
Pressure Press(int port, std::vector<Client> clients, const std::atomic<bool>& stop) {
  Pressure pressure;
  for (Client& client : clients) Open(client, port, pressure);
  std::vector<pollfd> ready;
  std::size_t churned = 0;
  Clock::time_point next_churn = Clock::now();
  for (bool holding = false;;) {
    holding = holding || stop;
    ready.clear();
    for (const Client& client : clients) ready.push_back({client.fd, POLLIN, 0});
    if (holding) ready.push_back({STDIN_FILENO, POLLIN, 0});
    poll(ready.data(), ready.size(), kPollMs);
    if (holding && ready.back().revents != 0) return pressure;
    const Clock::time_point now = Clock::now();
    for (; !holding && now >= next_churn; next_churn += kChurnPause)
      Churn(clients, churned, port, pressure);
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& client = clients[i];
      if (client.fd < 0) {
        if (!holding) Open(client, port, pressure);
        continue;
      }
      if (ready[i].revents != 0) Serve(client, port, pressure, !holding);
      const std::string drip = Drip(client.kind, port);
      if (client.fd >= 0 && !drip.empty() && now >= client.next_drip && !holding) {
        SendAll(client.fd, drip);
        client.next_drip = now + client.drip;
      }
    }
  }
}

// One get on a new connection: the microseconds from connecting to the whole answer, or -1.
long Probe(int port) {
  const Clock::time_point start = Clock::now();
  const int fd = Connect(port);
  if (fd < 0) return -1;
  const int yes = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  const std::string body = R"({"api": "KIVO.Core.Network.OVS", "method": "get"})";
  const std::string request = "POST /api HTTP/1.1\r\n" + HostHeader(port) +
                              "Content-Type: application/json\r\nConnection: close\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string reply;
  if (SendAll(fd, request)) {
    char buffer[4096];
    pollfd ready{fd, POLLIN, 0};
    for (ssize_t n = 1; n > 0 && poll(&ready, 1, kProbeTimeoutMs) > 0;) {
      n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  const bool answered =
      reply.rfind("HTTP/1.1 200", 0) == 0 && reply.find("\"success\": true") != std::string::npos;
  return answered
             ? std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()
             : -1;
}

// Whether fd brings a whole answer of success (its body as long as its Content-Length says).
bool AnsweredSuccess(int fd) {
  std::string reply;
  char buffer[4096];
  pollfd ready{fd, POLLIN, 0};
  while (poll(&ready, 1, kProbeTimeoutMs) > 0) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    reply.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = reply.find("\r\n\r\n");
    const std::size_t length = reply.find("Content-Length: ");
    if (end == std::string::npos || length == std::string::npos) continue;
    if (reply.size() >= end + 4 + std::strtoul(reply.c_str() + length + 16, nullptr, 10))
      return reply.rfind("HTTP/1.1 200", 0) == 0 &&
             reply.find("\"success\": true") != std::string::npos;
  }
  return false;
}

// The requests of the clients the server spares at its cap.
struct Spared {
  std::atomic<long> requests{0};
  std::atomic<long> failures{0};
};

// A keep-alive client: a get, pause, another get on the same connection, and so on; a new
// connection after a failure.
void KeepAlive(int port, Clock::duration pause, const std::atomic<bool>& stop, Spared& spared) {
  for (int fd = -1; !stop; std::this_thread::sleep_for(pause)) {
    if (fd < 0) fd = Connect(port);
    const bool answered = fd >= 0 && SendAll(fd, Get(port)) && AnsweredSuccess(fd);
    ++spared.requests;
    if (!answered) {
      ++spared.failures;
      if (fd >= 0) close(fd);
      fd = -1;
    }
    if (stop && fd >= 0) close(fd);
  }
}

// A slow client: each get on a new connection, padded to kSlowBytes and sent kSlowRate bytes a
// second, a tenth of a second's worth at a time.
void Slow(int port, const std::atomic<bool>& stop, Spared& spared) {
  constexpr std::size_t kSlowBytes = 300;
  constexpr std::size_t kSlowRate = 100;
  std::string request = Get(port);
  const std::string pad = "X-Pad: ";
  request.insert(request.find("Content-Type"),
                 pad + std::string(kSlowBytes - request.size() - pad.size() - 2, 'p') + "\r\n");
  while (!stop) {
    const int fd = Connect(port);
    bool answered = fd >= 0;
    for (std::size_t at = 0; answered && at < request.size(); at += kSlowRate / 10) {
      answered = SendAll(fd, request.substr(at, kSlowRate / 10));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    answered = answered && AnsweredSuccess(fd);
    if (fd >= 0) close(fd);
    ++spared.requests;
    if (!answered) ++spared.failures;
  }
}

long Percentile(std::vector<long> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc == 4 ? argv[3] : "limits";
  std::vector<Client> clients = Clients(name);
  if (argc < 3 || argc > 4 || clients.empty()) {
    std::fprintf(
        stderr,
        "usage: ovs_stress PORT SECONDS [limits|hogs|reconnectors|slowloris|flood|eviction]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const auto seconds = std::chrono::seconds(std::atoi(argv[2]));
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  std::atomic<bool> stop{false};
  Pressure pressure;
  std::thread presser([&] { pressure = Press(port, std::move(clients), stop); });
  Spared spared;
  std::vector<std::thread> spared_clients;
  if (name == "eviction") {
    std::this_thread::sleep_for(std::chrono::seconds(2));  // every connection taken, and behind
    for (const auto pause : {std::chrono::milliseconds(100), std::chrono::milliseconds(800)})
      spared_clients.emplace_back([&, pause] { KeepAlive(port, pause, stop, spared); });
    spared_clients.emplace_back([&] { Slow(port, stop, spared); });
  }
  std::vector<long> latencies;
  long failures = 0;
  for (const Clock::time_point end = Clock::now() + seconds; Clock::now() < end;) {
    const long us = Probe(port);
    if (us < 0) {
      ++failures;
    } else {
      latencies.push_back(us);
    }
    std::this_thread::sleep_for(kProbePause);
  }
  stop = true;
  for (std::thread& client : spared_clients) client.join();
  std::printf(
      "figures probes=%zu failures=%ld p50_us=%ld p99_us=%ld max_us=%ld spared=%ld "
      "spared_failures=%ld\n",
      latencies.size(), failures, Percentile(latencies, 0.5), Percentile(latencies, 0.99),
      Percentile(latencies, 1.0), spared.requests.load(), spared.failures.load());
  std::fflush(stdout);
  presser.join();
  std::printf("pressure reconnects=%ld timeouts_answered=%ld connect_failures=%ld\n",
              pressure.reconnects, pressure.timeouts_answered, pressure.connect_failures);
  return 0;
}

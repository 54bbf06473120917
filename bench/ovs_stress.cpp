// Pressure on webapi-host serve's limits, on 127.0.0.1 only: idle connections, clients that
// send a header line or a body byte every few seconds (each reconnecting when the server closes
// it), and a probe that calls get on a new connection at a steady pace and times each answer.
// After the probe's time it prints one line of figures and keeps every other connection open
// until its standard input closes, so that a stop can be timed with them connected.
//
//   ovs_stress PORT SECONDS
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

enum class Kind { kIdle, kSlowHeader, kSlowBody };

struct Client {
  Kind kind;
  int fd = -1;
  Clock::time_point next_drip;
};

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
  }
  return "";
}

std::string Drip(Kind kind) { return kind == Kind::kSlowHeader ? "X-Drip: 1\r\n" : " "; }

void Open(Client& client, int port, Pressure& pressure) {
  client.fd = Connect(port);
  if (client.fd < 0) {
    ++pressure.connect_failures;
    return;
  }
  SendAll(client.fd, Start(client.kind, port));
  client.next_drip = Clock::now() + kDrip;
}

// Reads what the server sent; reconnects when it has closed the connection.
void Serve(Client& client, int port, Pressure& pressure, bool reconnect) {
  char buffer[4096];
  const ssize_t n = recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) {
    if (std::string(buffer, static_cast<std::size_t>(n)).rfind("HTTP/1.1 408", 0) == 0)
      ++pressure.timeouts_answered;
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  close(client.fd);
  client.fd = -1;
  if (!reconnect) return;
  ++pressure.reconnects;
  Open(client, port, pressure);
}

std::vector<Client> Clients() {
  std::vector<Client> clients;
  for (const auto& [kind, count] :
       {std::pair{Kind::kIdle, kIdleClients}, std::pair{Kind::kSlowHeader, kSlowHeaderClients},
        std::pair{Kind::kSlowBody, kSlowBodyClients}}) {
    for (int i = 0; i < count; ++i) clients.push_back({kind, -1, Clock::now()});
  }
  return clients;
}

// Keeps the pressure on until stop, then holds the connections until standard input closes.
Pressure Press(int port, const std::atomic<bool>& stop) {
  Pressure pressure;
  std::vector<Client> clients = Clients();
  for (Client& client : clients) Open(client, port, pressure);
  std::vector<pollfd> ready;
  for (bool holding = false;;) {
    holding = holding || stop;
    ready.clear();
    for (const Client& client : clients) ready.push_back({client.fd, POLLIN, 0});
    if (holding) ready.push_back({STDIN_FILENO, POLLIN, 0});
    poll(ready.data(), ready.size(), kPollMs);
    if (holding && ready.back().revents != 0) return pressure;
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& client = clients[i];
      if (client.fd < 0) {
        if (!holding) Open(client, port, pressure);
        continue;
      }
      if (ready[i].revents != 0) Serve(client, port, pressure, !holding);
      if (client.fd >= 0 && client.kind != Kind::kIdle && now >= client.next_drip && !holding) {
        SendAll(client.fd, Drip(client.kind));
        client.next_drip = now + kDrip;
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

long Percentile(std::vector<long> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ovs_stress PORT SECONDS\n");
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
  std::thread presser([&] { pressure = Press(port, stop); });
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
  std::printf("figures probes=%zu failures=%ld p50_us=%ld p99_us=%ld max_us=%ld\n",
              latencies.size(), failures, Percentile(latencies, 0.5), Percentile(latencies, 0.99),
              Percentile(latencies, 1.0));
  std::fflush(stdout);
  presser.join();
  std::printf("pressure reconnects=%ld timeouts_answered=%ld connect_failures=%ld\n",
              pressure.reconnects, pressure.timeouts_answered, pressure.connect_failures);
  return 0;
}

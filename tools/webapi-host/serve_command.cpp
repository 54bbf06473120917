#include "serve_command.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "access_log.h"
#include "api_routes.h"
#include "call_runners.h"
#include "console_routes.h"
#include "fixture.h"
#include "host_error.h"
#include "isolation.h"
#include "log_capture.h"
#include "record.h"
#include "serve.h"
#include "sim/commit_counts.h"
#include "sim/device.h"
#include "state_location.h"

namespace host {
namespace {

// How long a call may still wait for another process's lock of the state file once a stop
// has come.
constexpr auto kLockWaitAtStop = std::chrono::milliseconds(500);

// The endpoint's address as a URL's host names it.
std::string UrlHost(const Endpoint& endpoint) {
  return endpoint.ipv6 ? "[" + endpoint.address + "]" : endpoint.address;
}

std::string Url(const Endpoint& endpoint, int port) {
  return "http://" + UrlHost(endpoint) + ":" + std::to_string(port) + kApiPath;
}

// Whether the endpoint is every interface's: 0.0.0.0 or [::].
bool Unspecified(const Endpoint& endpoint) {
  in6_addr bytes{};
  if (inet_pton(endpoint.ipv6 ? AF_INET6 : AF_INET, endpoint.address.c_str(), &bytes) != 1)
    return false;
  if (endpoint.ipv6) return IN6_IS_ADDR_UNSPECIFIED(&bytes);
  return reinterpret_cast<const in_addr&>(bytes).s_addr == htonl(INADDR_ANY);
}

// Where a client on this machine reaches the server: an address of every interface by the
// loopback one, since no client can name 0.0.0.0 or [::] as the host it asks.
Endpoint Reachable(const Endpoint& bound) {
  if (!Unspecified(bound)) return bound;
  return {bound.ipv6 ? "::1" : "127.0.0.1", bound.port, bound.ipv6, true};
}

// The machine's addresses of a family other than the loopback ones, by which other machines
// reach a server bound to every interface. Link-local IPv6 addresses are left out: a URL would
// need their interface too.
std::vector<std::string> OtherAddresses(bool ipv6) {
  std::vector<std::string> addresses;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return addresses;
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != (ipv6 ? AF_INET6 : AF_INET)) {
      continue;
    }
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (ipv6) {
      const in6_addr& bytes = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
      if (IN6_IS_ADDR_LOOPBACK(&bytes) || IN6_IS_ADDR_LINKLOCAL(&bytes)) continue;
      inet_ntop(AF_INET6, &bytes, text.data(), text.size());
    } else {
      const in_addr& bytes = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
      if (reinterpret_cast<const unsigned char*>(&bytes)[0] == 127) continue;
      inet_ntop(AF_INET, &bytes, text.data(), text.size());
    }
    if (std::find(addresses.begin(), addresses.end(), text.data()) == addresses.end()) {
      addresses.emplace_back(text.data());
    }
  }
  freeifaddrs(interfaces);
  return addresses;
}

std::string Root(const std::string& url) { return url.substr(0, url.rfind('/')) + "/"; }

// The first line names the address bound, which scripts read; the others, addresses to use.
void Welcome(const Catalog& catalog, const Endpoint& endpoint, int port,
             const std::string& state_file) {
  const Endpoint reachable = Reachable(endpoint);
  const std::string url = Url(reachable, port);
  const std::string curl = "curl -sS -H 'Content-Type: application/json' " + url;
  std::cout << "webapi-host serving " << Url(endpoint, port) << "\n"
            << "console: " << Root(url) << "\n";
  if (reachable.address != endpoint.address) {
    std::string others;
    for (const std::string& address : OtherAddresses(endpoint.ipv6)) {
      others += " " + Root(Url({address, port, endpoint.ipv6, false}, port));
    }
    if (!others.empty()) std::cout << "from other machines:" << others << "\n";
  }
  std::cout << "state file: " << state_file << "\n"
            << "try: curl -sS " << url << "\n";
  if (!catalog.Rows().empty()) {
    const KIVO::APITableEntry& row = catalog.Rows().front();
    std::cout << "     " << curl << " -d '{\"api\": \"" << row.api << "\", \"method\": \""
              << row.method << "\"}'\n";
  }
  std::cout << "Ctrl-C stops it." << std::endl;
}

// SIGINT and SIGTERM stop the server, as often as they come; SIGUSR1 ends the thread that
// waits for them. All are blocked before any thread starts, so that only that thread takes
// them: no signal interrupts a module's call or a write of the state file. (Asio's signal_set
// needs them unblocked on some thread, and installs its handler without SA_RESTART.)
sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// Many connections need many descriptors: the soft limit is raised as far as it may go.
void RaiseFileLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

// The cores this process may run on.
unsigned NetworkThreads() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&cores)));
}

// glibc gives threads up to eight allocator arenas a core, each keeping freed memory of its
// own. The main thread keeps the main arena; one more per network thread gives each of those,
// which allocate first, an arena of its own (calls answered there take no arena lock that
// another thread holds), while the call pool's threads share them, which keeps the resident
// memory flat as the pool grows.
void LimitAllocatorArenas(unsigned threads) { mallopt(M_ARENA_MAX, static_cast<int>(threads) + 1); }

// glibc raises its threshold for mapping a block to the size of each mapped block freed, after
// which blocks the size of a large state's text come from the arenas and stay resident once
// freed. A fixed threshold keeps every block above it mapped, given back as it is freed.
constexpr int kMappedBlockBytes = 1 << 20;
void MapLargeBlocks() { mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes); }

// While it lives, the lines modules send to the system log are copied into log, as glibc's
// LOG_PERROR would write them to standard error.
class ModuleLinesTo {
 public:
  explicit ModuleLinesTo(AccessLog& log) {
    const std::string ident = "webapi-host[" + std::to_string(getpid()) + "]: ";
    LogCapture::CopyTo([&log, ident](const std::string& text) {
      log.Message(ident + text + (!text.empty() && text.back() == '\n' ? "" : "\n"));
    });
  }
  ~ModuleLinesTo() { LogCapture::CopyTo(nullptr); }
  ModuleLinesTo(const ModuleLinesTo&) = delete;
  ModuleLinesTo& operator=(const ModuleLinesTo&) = delete;
};

// The state file by the path given and, for a link, by its target's.
std::vector<std::string> ServedPaths(const Catalog& catalog, const std::string& state_file,
                                     const std::string& target) {
  std::vector<std::string> paths = catalog.Paths();
  paths.push_back(state_file);
  paths.push_back(target);
  return paths;
}

// The routes served: the API's, then the console's. A new route is one more row of either.
std::vector<Route> ServedRoutes(const Catalog& catalog, const Redactor& redact,
                                const CallRunner& runner, const ConsoleSaves& saves) {
  std::vector<Route> routes = ApiRoutes(catalog, redact, runner);
  for (Route& route : ConsoleRoutes(catalog, redact, runner, saves))
    routes.push_back(std::move(route));
  return routes;
}

// The folders of serve's fixtures: the recording's, and where the fixtures of crashes and of
// the console's history go (the recording's too, when there is one).
struct Folders {
  std::unique_ptr<FixtureFolder> recording;
  std::unique_ptr<FixtureFolder> saves;
  std::string unusable;  // why there is no folder for saves

  explicit Folders(const std::string& record) {
    if (!record.empty()) recording = std::make_unique<FixtureFolder>(record);
    try {
      if (!recording) saves = std::make_unique<FixtureFolder>(DefaultFixtureFolder());
    } catch (const HostError& e) {
      unusable = e.what();
    }
  }
  FixtureFolder* Saves() const { return recording ? recording.get() : saves.get(); }
};

// How the calls run: in this process as they always have, recorded, or in child processes.
CallRunner Runner(const Catalog& catalog, const ServeSettings& settings, Isolation* isolation,
                  AccessLog& log, const Folders& folders, const Redactor& redact) {
  if (isolation != nullptr) {
    return IsolatedRunner(catalog, *isolation, log, folders.recording.get(),
                          {folders.Saves(), folders.unusable});
  }
  if (!settings.record.empty()) return RecordingRunner(catalog, *folders.recording, redact);
  return nullptr;
}

// What serve says of how it runs the calls, after the lines that Welcome prints.
void SayHowCallsRun(const ServeSettings& settings, const Folders& folders) {
  if (settings.isolate) {
    std::cout << "calls run in " << kCallRunners << " child processes, each call killed past "
              << settings.call_timeout.count() << " s\n";
  }
  if (folders.recording) {
    std::cout << "recording every call in " << folders.recording->Path() << "/" << kRecordingFile
              << "\n";
  }
  std::cout.flush();
}

// Binds server to endpoint; returns the port bound. Throws HostError saying why it cannot.
int Listen(Server& server, const Endpoint& endpoint) {
  try {
    return server.Bind(endpoint);
  } catch (const std::system_error& e) {
    std::string message =
        "cannot listen on " + Url(endpoint, endpoint.port) + ": " + e.code().message();
    if (e.code() == std::errc::address_in_use) {
      message += "; another program holds the port: pick another with --listen " +
                 UrlHost(endpoint) + ":PORT (0 picks a free one)";
    }
    throw HostError(message);
  }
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

int Serve(const Catalog& catalog, const std::string& state_file, const Endpoint& endpoint,
          const std::string& access_log, const ServeSettings& settings) {
  // The children are forked from a process started before any thread is.
  std::unique_ptr<Isolation> isolation =
      settings.isolate
          ? std::make_unique<Isolation>(catalog, state_file, kCallRunners, settings.call_timeout)
          : nullptr;
  const std::string target = UseStateFile(state_file);
  RaiseFileLimit();
  LimitAllocatorArenas(NetworkThreads());
  MapLargeBlocks();
  const sigset_t stop_signals = BlockStopSignals();
  std::signal(SIGPIPE, SIG_IGN);
  AccessLog log(access_log);
  const ModuleLinesTo module_lines(log);
  const Redactor redact(ServedPaths(catalog, state_file, target));
  const Folders folders(settings.record);
  const CallRunner runner = Runner(catalog, settings, isolation.get(), log, folders, redact);
  const ConsoleSaves saves{catalog, folders.Saves(), folders.unusable};
  Server server(RouteTable(ServedRoutes(catalog, redact, runner, saves)), log, NetworkThreads());
  const int port = Listen(server, endpoint);
  if (!endpoint.loopback) {
    log.Message("webapi-host: warning: " + endpoint.address +
                " is not a loopback address; whoever reaches it can change the device\n");
  }
  Welcome(catalog, endpoint, port, state_file);
  SayHowCallsRun(settings, folders);

  std::atomic<int> stop_signal{0};
  std::thread waiter([&] {
    for (int signal = 0; sigwait(&stop_signals, &signal) == 0 && signal != SIGUSR1;) {
      stop_signal = signal;
      sim::AbandonLockWaitsAt(std::chrono::steady_clock::now() + kLockWaitAtStop);
      server.Stop();
    }
  });
  const bool served = server.Run();
  pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();
  const int signal = stop_signal;
  if (!served || signal == 0) return 2;
  log.Message(std::string("webapi-host: stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
              "\n");
  const sim::CommitCounts commits = sim::CountedCommits();
  if (commits.saves > 0) log.Message("webapi-host: " + sim::CommitCountsLine(commits) + "\n");
  return 0;
}

}  // namespace host

// webapi-host serve's memory for connections that are open and send nothing, as a crowd of idle
// clients keeps them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <cstddef>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host_process.h"
#include "serve_support.h"

namespace host_test {
namespace {

using ::testing::StartsWith;

constexpr std::size_t kIdleConnections = 200;
// A connection's own state and socket take a kilobyte or two; its read buffer would take 16 more.
constexpr long kMostBytesAnIdleConnection = 4096;

// The process's private writable memory in kB: its heaps as far as they have grown, whether
// their pages are touched yet or not.
long DataKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmData:", 0) == 0) return std::stol(line.substr(7));
  }
  return -1;
}

// The server's network threads: one a core it may run on, as this process.
std::size_t NetworkThreads() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return static_cast<std::size_t>(CPU_COUNT(&cores));
}

// A request on a new connection for each network thread, each answered. The server gives new
// connections to its threads in turn, and a thread runs its connections' turns in order: every
// connection opened before has begun its wait for a request on its thread.
void AnsweredOnEveryThread(const Server& server) {
  for (std::size_t i = 0; i < NetworkThreads(); ++i) {
    Connection probe(server);
    ASSERT_TRUE(probe.Send(RawRequest(server, "GET", "/")));
    ASSERT_THAT(probe.Read(kReadBound), StartsWith("HTTP/1.1 "));
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their allocators pad and hold back every block
#else
constexpr bool kSanitized = false;
#endif

TEST_F(ServeTest, HoldsLittleMemoryForConnectionsThatSendNothing) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's heap does not tell the server's own";
  Server server(Serving());
  ASSERT_NO_FATAL_FAILURE(AnsweredOnEveryThread(server));
  const long before_kb = DataKb(server.Pid());
  std::vector<std::unique_ptr<Connection>> idle;
  for (std::size_t i = 0; i < kIdleConnections; ++i) {
    idle.push_back(std::make_unique<Connection>(server));
    ASSERT_TRUE(idle.back()->Connected()) << "connection " << i;
  }
  ASSERT_NO_FATAL_FAILURE(AnsweredOnEveryThread(server));
  const long grown_bytes = (DataKb(server.Pid()) - before_kb) * 1024;
  EXPECT_LT(grown_bytes / static_cast<long>(kIdleConnections), kMostBytesAnIdleConnection)
      << "the heap grew " << grown_bytes << " bytes for " << kIdleConnections
      << " connections that sent nothing";
}

}  // namespace
}  // namespace host_test

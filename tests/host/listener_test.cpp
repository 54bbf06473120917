// The listener taking connections on a context that its connections keep busy, as the server's
// first network thread is: each connection it takes posts a turn that posts the next, like a
// client that sends its next request as soon as it is answered.
#include "listener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace host {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A client's socket, connected without waiting for the handshake; closed as the test ends.
class ClientSocket {
 public:
  explicit ClientSocket(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 &&
                 (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                  errno == EINPROGRESS);
  }
  ~ClientSocket() {
    if (fd_ >= 0) close(fd_);
  }
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;
  bool Connected() const { return connected_; }

 private:
  int fd_;
  bool connected_ = false;
};

// A connection that, once taken, keeps its context busy with a turn after another until the
// test is done; counts its turns.
class BusyConnection : public TrackedConnection,
                       public std::enable_shared_from_this<BusyConnection> {
 public:
  BusyConnection(ConnectionSet& set, tcp::socket socket, const bool& done)
      : TrackedConnection(set.Now()), set_(set), socket_(std::move(socket)), done_(done) {}
  ~BusyConnection() override { set_.Remove(this); }
  BusyConnection(const BusyConnection&) = delete;
  BusyConnection& operator=(const BusyConnection&) = delete;

  void TakeTurns() {
    net::post(socket_.get_executor(), [self = shared_from_this()] {
      ++self->turns_;
      if (!self->done_) self->TakeTurns();
    });
  }
  std::size_t Turns() const { return turns_; }
  void Evict() override {}
  void Stop() override {}

 private:
  ConnectionSet& set_;
  tcp::socket socket_;
  const bool& done_;
  std::size_t turns_ = 0;
};

struct BurstCase {
  const char* name;
  std::size_t clients;
  friend void PrintTo(const BurstCase& c, std::ostream* out) { *out << c.name; }
};

class ListenerBurstTest : public ::testing::TestWithParam<BurstCase> {
 protected:
  void SetUp() override {
    // A server and a client socket each, and a few more.
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 2 * GetParam().clients + 64)
      GTEST_SKIP() << "too few files allowed for " << GetParam().clients << " connections";
  }

  // Opens the connection of socket; once as many as are to be taken are open, the test is done.
  void Open(tcp::socket socket, std::size_t to_take) {
    auto connection = std::make_shared<BusyConnection>(set_, std::move(socket), done_);
    set_.Add(connection);
    connection->TakeTurns();
    taken_.push_back(connection);
    if (taken_.size() == to_take) {
      done_ = true;
      first_turns_when_last_taken_ = taken_.front()->Turns();
    }
  }

  net::io_context context_{1};
  ConnectionSet set_;
  bool done_ = false;
  std::size_t first_turns_when_last_taken_ = 0;
  std::vector<std::shared_ptr<BusyConnection>> taken_;
};

// Connections opened together all wait in the backlog and are taken together, the listener's
// context busy or not; one taken at a wakeup waits for a turn of every connection before it,
// and one dropped from a full backlog for the client's retry a second later.
TEST_P(ListenerBurstTest, TakesEveryConnectionWaitingInTheBacklogBeforeBusyOnesRunAgain) {
  const std::size_t clients = GetParam().clients;
  const std::size_t to_take = std::min(clients, kMaxConnections);
  std::vector<std::string> messages;
  Listener listener({context_, set_, [this]() -> net::io_context& { return context_; },
                     [this, to_take](tcp::socket socket) { Open(std::move(socket), to_take); },
                     [&messages](const std::string& line) { messages.push_back(line); }, [] {}});
  const int port = listener.Bind({net::ip::make_address("127.0.0.1"), 0});
  std::vector<std::unique_ptr<ClientSocket>> sockets;
  for (std::size_t i = 0; i < clients; ++i) {
    sockets.push_back(std::make_unique<ClientSocket>(port));
    ASSERT_TRUE(sockets.back()->Connected()) << "client " << i << ": " << std::strerror(errno);
  }
  listener.Start();
  while (!done_ && context_.run_one() > 0) {
  }
  ASSERT_TRUE(done_);
  // A turn for the wakeup that takes them, one more where a handshake is not quite done then.
  EXPECT_LE(first_turns_when_last_taken_, 3U)
      << "the first connection taken ran that often before the last was taken";
  EXPECT_EQ(set_.Live(), to_take);
  EXPECT_EQ(messages.empty(), clients <= kMaxConnections)
      << "the cap is told of once it is reached";
  listener.Stop();
  context_.poll();
}

INSTANTIATE_TEST_SUITE_P(Listener, ListenerBurstTest,
                         ::testing::Values(BurstCase{"AHundred", 100}, BurstCase{"AThousand", 1000},
                                           BurstCase{"PastTheCap", kMaxConnections + 16}),
                         [](const ::testing::TestParamInfo<BurstCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace host

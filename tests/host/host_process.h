// webapi-host run as a separate process, as a person runs it, and HTTP to it through curl.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "ovs_test.h"

namespace host_test {

struct Outcome {
  int status;  // the exit status; -1 when killed by a signal
  std::string out;
  std::string err;
};

// A folder of the test's own, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

using ovs_test::ReadFile;
using ovs_test::WriteFile;

// command run by sh, its standard error kept apart.
Outcome Shell(const std::string& command);

// How the tests start webapi-host: its path, after the emulator's on the device build.
std::string HostProgram();

// text as one word of sh.
std::string Quote(const std::string& text);

// webapi-host with args. Its environment has no OVS_SIM_STATE, XDG_STATE_HOME or HOME, so that
// it never reaches a state file outside the test's folders, with env ("NAME=VALUE") added.
// redirect, when given, is a shell redirection of its standard output (">/dev/full", ">&-"),
// whose out is then empty.
Outcome Host(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
             const std::string& redirect = "");

// webapi-host serve --listen 127.0.0.1:0 with args and env as for Host, stopped with SIGTERM
// when the object goes at the latest.
class Server {
 public:
  explicit Server(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The first line it printed, and the URL of the API that it names (empty when it did not
  // start).
  const std::string& FirstLine() const { return first_line_; }
  const std::string& Url() const { return url_; }
  pid_t Pid() const { return pid_; }
  // The address as ADDR:PORT.
  std::string Address() const;
  // Sends signal, waits for the exit (killing the server when it has not exited within bound:
  // status -1) and returns what the server printed.
  Outcome Stop(int signal = SIGTERM, std::chrono::seconds bound = std::chrono::seconds(25));
  // What the server prints on standard output until that holds text, or bound passes.
  std::string ReadOutputUntil(const std::string& text, std::chrono::seconds bound);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string err_path_;
  std::string first_line_;
  std::string output_;  // read by ReadOutputUntil
  std::string url_;
};

struct HttpReply {
  int status;  // 0 when curl got no answer
  std::string body;
  std::string headers;
};

// One request through curl; body, when given, is sent as it is, as application/json unless
// curl_args name another Content-Type.
HttpReply Http(const std::string& method, const std::string& url,
               const std::optional<std::string>& body = std::nullopt,
               const std::vector<std::string>& curl_args = {});

// How long a test waits at most for what a server sends.
constexpr std::chrono::seconds kReadBound{25};

// A TCP connection of the test's own to a server, for what curl does not send.
class Connection {
 public:
  explicit Connection(const Server& server);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  // Whether every byte was sent.
  bool Send(const std::string& bytes);
  // What the server sends first, within wait ("" when it sends nothing).
  std::string Read(std::chrono::milliseconds wait);
  struct Received {
    std::string bytes;
    bool closed;  // the server closed the connection (or reset it) within the bound
  };
  // What the server sends until it closes the connection, or bound passes.
  Received ReadUntilClosed(std::chrono::seconds bound = kReadBound);
  // Closes the sending side, as a client that has sent all it will.
  void FinishSending();

 private:
  int fd_ = -1;
};

// "METHOD TARGET HTTP/1.1" with Host for server, the headers (each "Name: value") and body
// with its Content-Length unless headers hold a Content-Length or Transfer-Encoding.
std::string RawRequest(const Server& server, const std::string& method, const std::string& target,
                       const std::vector<std::string>& headers = {}, const std::string& body = "");

// The statuses of the replies in bytes, in order.
std::vector<int> Statuses(const std::string& bytes);

}  // namespace host_test

// webapi-host run as a separate process, as a person runs it, and HTTP to it through curl.
#pragma once

#include <sys/types.h>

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

// webapi-host with args. Its environment has no OVS_SIM_STATE, XDG_STATE_HOME or HOME, so that
// it never reaches a state file outside the test's folders, with env ("NAME=VALUE") added.
Outcome Host(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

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
  // The address as ADDR:PORT.
  std::string Address() const;
  // Sends signal, waits for the exit and returns what the server printed.
  Outcome Stop(int signal = SIGTERM);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string err_path_;
  std::string first_line_;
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

}  // namespace host_test

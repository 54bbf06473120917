/*
 * Runs the host program in child processes and speaks HTTP to it on behalf of the tests. Arguments
 * are quoted into one shell command, which Run carries to its end, while a Server forks it and
 * keeps it running until Stop. A Server's first output line gives the URL that Http and Connection
 * need, so it must have started before either is used. Host and Http also pass the replies of
 * calls to reply_log; what goes through Shell or a Connection is not recorded.
 */
#include "host_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "reply_log.h"
#include "sim/json.h"

namespace host_test {

// Within single quotes the shell takes every character as it is but the quote itself, so that one
// closes the quotes, is escaped and opens them again: it's becomes 'it'\''s'. Empty text gives '',
// still one word.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The module's replies to POST /api, POST /api/trace and POST /api/API/METHOD, for the check
// against the descriptions.
void RecordCall(const std::string& target, const std::string& body, const std::string& reply) {
  const std::string url = target.substr(0, target.find('?'));
  if (EndsWith(url, "/api")) return reply_log::RecordTexts(body, reply);
  if (EndsWith(url, "/api/trace")) return reply_log::RecordTexts(body, reply, "reply");
  const std::size_t api = url.find("/api/");
  const std::size_t slash = url.rfind('/');
  if (api == std::string::npos || slash <= api + 4) return;
  Json::Value call(Json::objectValue);
  call["api"] = url.substr(api + 5, slash - api - 5);
  call["method"] = url.substr(slash + 1);
  reply_log::RecordTexts(sim::json::Compact(call), reply);
}

// The reply that call printed, under the API and method among its arguments (after the
// options, each of which takes a value).
void RecordCallLine(const std::vector<std::string>& args, const std::string& out) {
  // An option written without = also skips the next word as its value: call --state F A get leaves
  // A and get. After the first positional word, one that starts with -- counts as positional too.
  std::vector<std::string> positional;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const bool option = args[i].rfind("--", 0) == 0 && positional.empty();
    if (option && args[i].find('=') == std::string::npos) ++i;
    if (!option) positional.push_back(args[i]);
  }
  if (positional.size() < 2) return;
  Json::Value call(Json::objectValue);
  call["api"] = positional[0];
  call["method"] = positional[1];
  reply_log::RecordTexts(sim::json::Compact(call), out);
}

std::string Words(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& word : words) line += " " + Quote(word);
  return line;
}

std::string HostCommand(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // The variables are unset first so that the tester's own state and home do not reach the host;
  // env can still set them again. The host command stays unquoted, so the shell may split it into
  // several words.
  return "env -u OVS_SIM_STATE -u XDG_STATE_HOME -u HOME" + Words(env) + " " + OVS_HOST_COMMAND +
         Words(args);
}

// A process ended by a signal has no exit code; -1 cannot be mistaken for one.
int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

std::string ReadLine(int fd) {
  // Read byte by byte so that nothing after the newline is taken: the rest stays in the pipe for
  // ReadOutputUntil and ReadAll.
  std::string line;
  for (char c; read(fd, &c, 1) == 1 && c != '\n';) line += c;
  return line;
}

Outcome Run(const std::string& command) {
  const TempFolder folder;
  const std::string err_path = folder.File("stderr");
  Outcome run{};
  FILE* pipe = popen((command + " 2>" + Quote(err_path)).c_str(), "r");
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.out.append(buffer, n);
  // pclose waits for the command to end, so the file of its errors is complete when it is read
  // next.
  run.status = ExitStatus(pclose(pipe));
  run.err = ReadFile(err_path);
  return run;
}

}  // namespace

Outcome Shell(const std::string& command) { return Run(command); }

std::string HostProgram() { return OVS_HOST_COMMAND; }

TempFolder::TempFolder() : path_(::testing::TempDir() + "host_test_XXXXXX") {
  if (mkdtemp(path_.data()) == nullptr) throw std::runtime_error("cannot make " + path_);
}

TempFolder::~TempFolder() { std::filesystem::remove_all(path_); }

Outcome Host(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& redirect) {
  // The redirect is shell text and is not quoted. Run puts its own 2> after it, so stderr is
  // caught whatever the redirect says.
  Outcome outcome = Run(HostCommand(args, env) + (redirect.empty() ? "" : " " + redirect));
  if (!args.empty() && args[0] == "call" && (outcome.status == 0 || outcome.status == 1))
    RecordCallLine(args, outcome.out);
  return outcome;
}

Server::Server(const std::vector<std::string>& args, const std::vector<std::string>& env)
    : err_path_(::testing::TempDir() + "host_test_server_XXXXXX") {
  close(mkstemp(err_path_.data()));
  std::vector<std::string> serve = {"serve", "--listen", "127.0.0.1:0"};
  serve.insert(serve.end(), args.begin(), args.end());
  // exec, so that the signals sent to the child reach the server itself.
  const std::string command = "exec " + HostCommand(serve, env) + " 2>" + Quote(err_path_);
  int out[2];
  // Close-on-exec keeps children started later from inheriting the write end, which would hold
  // back the end of file that ReadAll waits for. The copy that dup2 makes on stdout lacks the flag
  // and survives execl.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Must come before ReadLine: with this end open, a server that dies without printing a line
  // would leave the read waiting for ever.
  close(out[1]);
  out_fd_ = out[0];
  first_line_ = ReadLine(out_fd_);
  const std::string marker = "serving ";
  const std::size_t at = first_line_.find(marker);
  // Without the marker url_ is not set, which is how a test sees that the server failed to start.
  if (at != std::string::npos) url_ = first_line_.substr(at + marker.size());
}

Server::~Server() {
  Stop();
  std::remove(err_path_.c_str());
}

std::string Server::Address() const {
  const std::string scheme = "http://";
  const std::string rest = url_.substr(std::min(url_.size(), scheme.size()));
  return rest.substr(0, rest.find('/'));
}

Outcome Server::Stop(int signal, std::chrono::seconds bound) {
  // Makes a second Stop, such as the destructor's, do nothing; kill with 0 or -1 would signal a
  // whole group of processes or more.
  if (pid_ <= 0) return {-1, "", ""};
  kill(pid_, signal);
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + bound;
  // Polled so that the wait can be bounded: past the bound the server is killed, and the status
  // becomes -1.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  Outcome stopped{ExitStatus(status), first_line_ + "\n" + output_ + ReadAll(out_fd_),
                  ReadFile(err_path_)};
  close(out_fd_);
  return stopped;
}

std::string Server::ReadOutputUntil(const std::string& text, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  char buffer[16384];
  // The search covers all output kept so far, so text split between two reads is found. On a
  // time-out or end of file the output is returned without it, and the caller has to check.
  while (output_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd ready{out_fd_, POLLIN, 0};
    // The check on left comes first because poll takes a negative time-out as no limit.
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = read(out_fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    output_.append(buffer, static_cast<std::size_t>(n));
  }
  return output_;
}

HttpReply Http(const std::string& method, const std::string& url,
               const std::optional<std::string>& body, const std::vector<std::string>& curl_args) {
  const TempFolder folder;
  // Body and headers go to files, so stdout holds just the status code. The -q has to be curl's
  // first argument to keep the user's curlrc out.
  std::string command = std::string(OVS_CURL) + " -q -sS --noproxy '*' -X " + Quote(method) +
                        " -o " + Quote(folder.File("body")) + " -D " +
                        Quote(folder.File("headers")) + " -w '%{http_code}'";
  if (body) {
    // Passed by file, the body keeps its newlines and any other bytes. An empty body is still sent
    // as one, unlike an absent one.
    WriteFile(folder.File("request"), *body);
    command += " --data-binary @" + Quote(folder.File("request"));
  }
  const bool typed = std::any_of(curl_args.begin(), curl_args.end(), [](const std::string& arg) {
    return arg.rfind("Content-Type:", 0) == 0;
  });
  if (!typed) command += " -H 'Content-Type: application/json'";
  command += Words(curl_args) + " " + Quote(url);
  const Outcome run = Run(command);
  HttpReply reply{std::atoi(run.out.c_str()), ReadFile(folder.File("body")),
                  ReadFile(folder.File("headers"))};
  if (method == "POST" && body && reply.status == 200) RecordCall(url, *body, reply.body);
  return reply;
}

}  // namespace host_test

namespace host_test {

Connection::Connection(const Server& server) {
  const std::string address = server.Address();
  const std::size_t colon = address.rfind(':');
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(std::atoi(address.c_str() + colon + 1)));
  // With an empty address colon is npos, the port is parsed from index 0, and inet_pton refuses
  // the empty host, so no socket is opened.
  if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr) != 1) return;
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

bool Connection::Send(const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the peer into a false result instead of a SIGPIPE that ends the test program.
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Closes the sending half only: the server sees the end of the input and its replies can still be
// read.
void Connection::FinishSending() { shutdown(fd_, SHUT_WR); }

namespace {

// Reads what is there within wait; false once the peer has closed or reset the connection.
bool ReadSome(int fd, std::chrono::milliseconds wait, std::string& bytes) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return true;
  char buffer[16384];
  const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  bytes.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

std::string Connection::Read(std::chrono::milliseconds wait) {
  std::string bytes;
  // One receive at most, so up to 16384 bytes; an empty result means either that nothing came in
  // time or that the peer closed.
  ReadSome(fd_, wait, bytes);
  return bytes;
}

Connection::Received Connection::ReadUntilClosed(std::chrono::seconds bound) {
  Received received{"", false};
  const auto end = std::chrono::steady_clock::now() + bound;
  // Each pass waits only for what remains of the bound; closed stays false when the bound runs out
  // first.
  for (auto now = std::chrono::steady_clock::now(); now < end && !received.closed;
       now = std::chrono::steady_clock::now()) {
    received.closed = !ReadSome(
        fd_, std::chrono::duration_cast<std::chrono::milliseconds>(end - now), received.bytes);
  }
  return received;
}

std::string RawRequest(const Server& server, const std::string& method, const std::string& target,
                       const std::vector<std::string>& headers, const std::string& body) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + server.Address() + "\r\n";
  bool framed = false;
  for (const std::string& header : headers) {
    request += header + "\r\n";
    framed = framed || header.rfind("Content-Length:", 0) == 0 ||
             header.rfind("Transfer-Encoding:", 0) == 0;
  }
  // Headers are sent as given, so a test can frame the body wrongly on purpose; a length is added
  // only when none of them frames it.
  if (!framed && !body.empty())
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return request + "\r\n" + body;
}

std::vector<int> Statuses(const std::string& bytes) {
  const std::string marker = "HTTP/1.1 ";
  std::vector<int> statuses;
  // Finds each status line in a stream of replies: one of 100 followed by one of 200 gives {100,
  // 200}. A marker inside a body would count as well.
  for (std::size_t at = bytes.find(marker); at != std::string::npos;
       at = bytes.find(marker, at + 1)) {
    statuses.push_back(std::atoi(bytes.c_str() + at + marker.size()));
  }
  return statuses;
}

}  // namespace host_test

#include "isolation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "call_request.h"
#include "host_error.h"
#include "reply.h"
#include "sim/json.h"
#include "state_location.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

// Messages between the server and a child: a type byte, the payload's length in four bytes
// (most significant first) and the payload.
enum Frame : char {
  kCall = 'C',    // server to child: {"row": INDEX, "params": {...}, "recorded": BOOL}
  kPid = 'P',     // supervisor: the child's process id
  kState = 'S',   // child: the state file's text of the state the next call sees
  kResult = 'R',  // child: the outcome's members
  kEnded = 'E',   // supervisor: the child's wait status, once it has ended
};

bool WriteAll(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t written = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += static_cast<std::size_t>(written);
  }
  return true;
}

bool SendFrame(int fd, Frame type, const std::string& payload) {
  std::string frame(1, type);
  for (int shift = 24; shift >= 0; shift -= 8)
    frame += static_cast<char>((payload.size() >> shift) & 0xff);
  return WriteAll(fd, frame + payload);
}

enum class Read { kDone, kEnded, kLate };

// Reads exactly size bytes before deadline (none: no deadline).
Read ReadAll(int fd, char* into, std::size_t size, std::optional<Clock::time_point> deadline) {
  for (std::size_t at = 0; at < size;) {
    if (deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      pollfd readable{fd, POLLIN, 0};
      if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) == 0) return Read::kLate;
    }
    const ssize_t got = read(fd, into + at, size - at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Read::kEnded;
    at += static_cast<std::size_t>(got);
  }
  return Read::kDone;
}

struct Received {
  char type = 0;  // 0: nothing, for the reason read gives
  std::string payload;
  Read read = Read::kDone;
};

Received ReadFrame(int fd, std::optional<Clock::time_point> deadline = std::nullopt) {
  std::array<char, 5> head{};
  if (const Read read = ReadAll(fd, head.data(), head.size(), deadline); read != Read::kDone)
    return {0, "", read};
  std::size_t size = 0;
  for (int i = 1; i < 5; ++i) size = size << 8 | static_cast<unsigned char>(head[i]);
  Received frame{head[0], std::string(size, '\0')};
  if (const Read read = ReadAll(fd, frame.payload.data(), size, deadline); read != Read::kDone)
    return {0, "", read};
  return frame;
}

// A child: takes the state file into use, then runs each call it is sent, telling first of the
// state the call sees whenever it is not the one last told of.
[[noreturn]] void ServeCalls(int fd, const Catalog& catalog, const std::string& state_file) {
  std::vector<std::string> paths = catalog.Paths();
  paths.push_back(state_file);
  std::string unusable;
  try {
    paths.push_back(UseStateFile(state_file));
  } catch (const HostError& e) {
    unusable = e.what();
  }
  const Redactor redact(paths);
  std::shared_ptr<const sim::DeviceState> told;
  for (Received frame; (frame = ReadFrame(fd)).type == kCall;) {
    const Json::Value call = ParseObject(frame.payload, "the call");
    const KIVO::APITableEntry& row = catalog.Rows().at(call["row"].asUInt());
    CallOutcome outcome{500, RenderHostError(redact(unusable)), {}, {}};
    try {
      if (!unusable.empty()) throw sim::StateError(unusable);
      std::shared_ptr<const sim::DeviceState> state = StateForCall();
      if (!told || (state != told && *state != *told)) {
        if (!SendFrame(fd, kState, sim::StateFileText(*state))) break;
        told = state;
      }
      outcome = RunCall(
          row, call["params"], catalog.ModuleOf(row), redact, std::move(state),
          call["recorded"].asBool() ? sim::CallScope::kRecorded : sim::CallScope::kUnrecorded);
    } catch (const sim::StateError& e) {
      outcome.reply = RenderHostError(redact(e.what()));
    }
    if (!SendFrame(fd, kResult, "{" + OutcomeMembers(outcome) + "}")) break;
  }
  _exit(0);
}

// The child's supervisor: forks the child, tells the server its process id and, once it has
// ended, its wait status.
[[noreturn]] void Supervise(int fd, const Catalog& catalog, const std::string& state_file) {
  std::signal(SIGCHLD, SIG_DFL);
  EndWithParent();
  const pid_t child = fork();
  if (child == 0) {
    EndWithParent();
    ServeCalls(fd, catalog, state_file);
  }
  if (child < 0) _exit(1);
  SendFrame(fd, kPid, std::to_string(child));
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  SendFrame(fd, kEnded, std::to_string(status));
  _exit(0);
}

// A one-byte message with room for one descriptor, as SCM_RIGHTS passes it.
struct DescriptorMessage {
  char byte = 'F';
  iovec data{&byte, 1};
  std::array<char, CMSG_SPACE(sizeof(int))> space{};
  msghdr message{};

  DescriptorMessage() {
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space.data();
    message.msg_controllen = space.size();
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

// Sends fd over the control socket.
bool SendDescriptor(int control, int fd) {
  DescriptorMessage sent;
  cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return sendmsg(control, &sent.message, MSG_NOSIGNAL) == 1;
}

int ReceiveDescriptor(int control) {
  DescriptorMessage received;
  if (recvmsg(control, &received.message, MSG_CMSG_CLOEXEC) != 1) return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&received.message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

// The process that starts the children: one for each byte the server sends, whose socket it
// sends back; it ends with the server's end of the control socket. Ctrl-C, meant for the
// server, which lets the calls running finish, reaches neither it nor the children.
[[noreturn]] void Spawn(int control, const Catalog& catalog, const std::string& state_file) {
  EndWithParent();
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGCHLD, SIG_IGN);  // the supervisors are reaped as they end
  std::signal(SIGPIPE, SIG_IGN);
  for (char byte = 0; read(control, &byte, 1) == 1;) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) _exit(1);
    const pid_t supervisor = fork();
    if (supervisor == 0) {
      close(control);
      close(pair[0]);
      Supervise(pair[1], catalog, state_file);
    }
    close(pair[1]);
    const bool sent = supervisor > 0 && SendDescriptor(control, pair[0]);
    close(pair[0]);
    if (!sent) _exit(1);
  }
  _exit(0);
}

}  // namespace

void EndWithParent() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) dup2(null, STDOUT_FILENO);
}

Isolation::Isolation(const Catalog& catalog, std::string state_file, std::size_t children,
                     std::chrono::seconds timeout)
    : catalog_(catalog),
      state_file_(std::move(state_file)),
      timeout_(timeout),
      children_(children) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw HostError(std::string("cannot make a socket for the children: ") + std::strerror(errno));
  spawner_pid_ = fork();
  if (spawner_pid_ == 0) {
    close(pair[0]);
    Spawn(pair[1], catalog_, state_file_);
  }
  close(pair[1]);
  if (spawner_pid_ < 0) {
    close(pair[0]);
    throw HostError(std::string("cannot start the children's process: ") + std::strerror(errno));
  }
  spawner_ = pair[0];
}

Isolation::~Isolation() {
  for (Child& child : children_) End(child);
  close(spawner_);
  while (waitpid(spawner_pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void Isolation::End(Child& child) {
  if (child.fd < 0) return;
  kill(child.pid, SIGKILL);  // whatever it was doing; the server gave up on it
  close(child.fd);
  child = Child{};
}

Isolation::Child& Isolation::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    for (Child& child : children_) {
      if (!child.busy) {
        child.busy = true;
        return child;
      }
    }
    free_.wait(lock);
  }
}

void Isolation::GiveBack(Child& child) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    child.busy = false;
  }
  free_.notify_one();
}

void Isolation::Start(Child& child) {
  const std::lock_guard<std::mutex> lock(spawn_mutex_);
  const char byte = 'N';
  const int fd = WriteAll(spawner_, std::string(1, byte)) ? ReceiveDescriptor(spawner_) : -1;
  if (fd < 0) throw HostError("cannot start a child process for the module's calls");
  const Received pid = ReadFrame(fd, Clock::now() + timeout_);
  if (pid.type != kPid) {
    close(fd);
    throw HostError("a child process for the module's calls did not start");
  }
  child.fd = fd;
  child.pid = static_cast<pid_t>(std::stol(pid.payload));
  child.state.clear();
}

Isolation::Result Isolation::Call(Child& child, const std::string& request) {
  Result result;
  if (!SendFrame(child.fd, kCall, request)) {
    result.died = "ended before the call";
  }
  const Clock::time_point deadline = Clock::now() + timeout_;
  while (result.died.empty()) {
    Received frame = ReadFrame(child.fd, deadline);
    if (frame.type == kState) {
      child.state = std::move(frame.payload);
    } else if (frame.type == kResult) {
      result.outcome = ParseOutcome(ParseFixtureJson(frame.payload));
      break;
    } else if (frame.type == kEnded) {
      result.died = HowItDied(std::stoi(frame.payload));
    } else if (frame.read == Read::kLate) {
      result.timed_out = true;
      result.died = "timed out after " + std::to_string(timeout_.count()) + " s";
    } else {
      result.died = "ended without a word";
    }
  }
  result.state = child.state;
  if (!result.outcome) End(child);
  return result;
}

Isolation::Result Isolation::Run(const KIVO::APITableEntry& row, const Json::Value& params,
                                 bool recorded) {
  Child& child = Take();
  struct Back {
    Isolation& isolation;
    Child& child;
    ~Back() { isolation.GiveBack(child); }
  } back{*this, child};
  if (child.fd < 0) Start(child);
  Json::Value request(Json::objectValue);
  request["row"] = static_cast<Json::UInt>(&row - catalog_.Rows().data());
  request["params"] = params;
  request["recorded"] = recorded;
  return Call(child, sim::json::Compact(request));
}

}  // namespace host

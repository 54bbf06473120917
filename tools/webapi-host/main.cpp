// webapi-host: calls web API modules on the simulated device, as the device's host would, once
// from the command line or over HTTP.
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "describe.h"
#include "host.h"
#include "ovs_version.h"
#include "route_table.h"
#include "serve.h"
#include "serve_command.h"

namespace {

// The limits of a request come from the constants the server keeps to.
std::string Usage() {
  return R"(Usage: webapi-host call [--module PATH]... [--describe FILE]... [--state FILE] API METHOD
                        [PARAMS_JSON]
       webapi-host serve [--module PATH]... [--describe FILE]... [--state FILE]
                         [--listen ADDR:PORT] [--access-log FILE|-|off]
       webapi-host describe [--module PATH]... [--describe FILE]... [API [METHOD]]
       webapi-host --help | --version

Loads web API modules (default: )" OVS_DEFAULT_MODULE R"( from this program's directory)
the way the device's web API host does and calls the rows of their tables on the simulated
device of the stand-in platform libraries. --module may be given more than once: every table
found is used, and two rows with the same API and method are refused. Each API's description
is read from ../share/webapi-ovs/API.json beside the module file that serves it, or from a
--describe FILE (repeatable); where a description and the table disagree the host warns, naming
both, and serves what the table holds.

call   builds the request from PARAMS_JSON (a JSON object of parameters; default {}), calls
       the row for API and METHOD and prints the reply on one line of standard output:
         {"success": true, "data": DATA}
         {"success": false, "error": {"code": CODE, "data": DATA}}

describe  prints the APIs served (or API alone): a line per method with its parameters and
       their types, its summary and the codes of its errors; with METHOD, that method in full:
       its parameters, the schemas of its parameters, its data and each error's data, and its
       examples as calls with their replies.

serve  answers over HTTP/1.1 at ADDR:PORT (default 127.0.0.1:8080; port 0 picks a free
       one); the first line it prints names the address bound. Ctrl-C or SIGTERM stops it.
         POST /api  body {"api": API, "method": METHOD, "params": {...}}, params optional,
                    sent as Content-Type: application/json:
                    status 200 and the reply that call prints
         GET /api   the APIs served, each with its methods, the table's integer and the
                    method's summary from the description
         GET /api/description.json  {"apis": [...]}: the description of every API served
                    that has one, holding the methods its table serves
         GET /api/openapi.json  the OpenAPI 3.1 document of POST /api and the rest
         POST /api/trace  as POST /api, answered {"reply": REPLY, "calls": [...], "log":
                    [...]}: the platform calls and system-log lines of that call alone
         GET /device, PUT /device  the simulated device as the state file's JSON, read or
                    replaced whole (a bad one is refused with 400 and changes nothing)
         GET /      the console page, a web page for all of the above; the second line
                    printed names its address
       A failure of the host itself is answered {"success": false, "error": {"message":
       "..."}} with status 400 (the body is not such an object, or the request is
       malformed), 403 (an Origin other than the server's own), 404 (no such API, method or
       path), 405 (a method not served there), 408 (a request not complete within )" +
         std::to_string(host::kRequestLimit.count()) + R"( s),
       413 (a body over )" +
         std::to_string(host::kMaxCallBody / 1024) +
         R"( KiB), 415 (a POST not sent as application/json), 421 (a Host
       that is not the address served), 431 (headers over )" +
         std::to_string(host::kMaxHeader / 1024) + R"( KiB), 500 (an exception out
       of the module, an unusable state file), 501 (a Transfer-Encoding other than
       chunked) or 503 (a call still waiting for another process's lock of the state file
       when the server stops). Each request is logged on standard error
       (--access-log: to FILE, to standard output with -, or not at all with off): method,
       path, API.method, status and microseconds.

JSON from a client (PARAMS_JSON, a request body) is read strictly: no comments, no trailing
commas, no byte-order mark, nothing after the value, UTF-8 only.

The simulated device keeps its state in a JSON file that every call and server shares: FILE
from --state, else $OVS_SIM_STATE, else webapi-host/device.json under $XDG_STATE_HOME (or
~/.local/state), created on first use. What the module sends to the system log is also
written to standard error.

Examples:
  webapi-host call KIVO.Core.Network.OVS set '{"enable": true, "if_list":
      [{"ifname": "eth0.10", "mode": "access"}]}'
  webapi-host serve
  curl -s http://127.0.0.1:8080/api -H 'Content-Type: application/json' \
      -d '{"api": "KIVO.Core.Network.OVS", "method": "get"}'

Exit status:
  0  call: the module answered success; serve: stopped by Ctrl-C or SIGTERM; describe:
     printed
  1  call: the module answered an error
  2  the host failed: bad usage, PARAMS_JSON not a JSON object, module not loadable, no
     such API or method, an exception out of the module, an unusable state file, a reply
     that cannot be written, an address that cannot be bound
)";
}

// OVS_DEFAULT_MODULE taken from this program's directory, so that the default holds in the build
// tree and under an install prefix alike.
std::string DefaultModule() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw host::HostError("cannot find this program's directory: " + error.message());
  return (self.parent_path() / OVS_DEFAULT_MODULE).lexically_normal().string();
}

struct Options {
  std::vector<std::string> modules;
  std::vector<std::string> descriptions;
  std::string state;
  std::string listen = "127.0.0.1:8080";
  std::string access_log;  // standard error
  std::vector<std::string> positional;
};

struct OptionSpec {
  const char* name;
  const char* value;
  bool serve_only;
  void (*set)(Options& options, std::string value);
};

const OptionSpec kOptions[] = {
    {"--module", "PATH", false,
     [](Options& options, std::string value) { options.modules.push_back(std::move(value)); }},
    {"--describe", "FILE", false,
     [](Options& options, std::string value) { options.descriptions.push_back(std::move(value)); }},
    {"--state", "FILE", false,
     [](Options& options, std::string value) { options.state = std::move(value); }},
    {"--listen", "ADDR:PORT", true,
     [](Options& options, std::string value) { options.listen = std::move(value); }},
    {"--access-log", "FILE", true,
     [](Options& options, std::string value) { options.access_log = std::move(value); }},
};

const OptionSpec& FindOption(const std::string& name, const std::string& command) {
  for (const OptionSpec& option : kOptions) {
    if (name == option.name && (command == "serve" || !option.serve_only)) return option;
  }
  throw host::UsageError("unknown option " + name + " for " + command);
}

// Options, as --name VALUE or --name=VALUE, come before the other arguments.
Options ParseOptions(int argc, char** argv) {
  const std::string command = argv[1];
  Options options;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0 || !options.positional.empty()) {
      options.positional.push_back(arg);
      continue;
    }
    const std::size_t equals = arg.find('=');
    const OptionSpec& option = FindOption(arg.substr(0, equals), command);
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    }
    if (value.empty())
      throw host::UsageError(std::string(option.name) + " needs a " + option.value);
    option.set(options, std::move(value));
  }
  if (options.modules.empty()) options.modules.push_back(DefaultModule());
  return options;
}

// A reply (or a description) that does not reach standard output (closed, a full disk, a reader
// gone) is the host's failure, not a success.
void PrintOut(const std::string& line) {
  std::signal(SIGPIPE, SIG_IGN);
  errno = 0;
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  if (std::fflush(stdout) != 0 || !written || std::ferror(stdout) != 0) {
    throw host::HostError(std::string("cannot write the reply to standard output: ") +
                          (errno != 0 ? std::strerror(errno) : "write failed"));
  }
}

// The modules and descriptions given; what disagrees between them is said on standard error.
host::Catalog LoadCatalog(const Options& options) {
  host::Catalog catalog(options.modules, options.descriptions);
  for (const std::string& warning : catalog.Warnings())
    std::cerr << "webapi-host: warning: " << warning << "\n";
  return catalog;
}

int Call(const Options& options) {
  const std::vector<std::string>& args = options.positional;
  if (args.size() < 2 || args.size() > 3)
    throw host::UsageError("call takes API METHOD [PARAMS_JSON]");
  const Json::Value params = host::ParseObject(args.size() == 3 ? args[2] : "{}", "PARAMS_JSON");
  const host::Catalog catalog = LoadCatalog(options);
  const KIVO::APITableEntry& row = catalog.Find(args[0], args[1]);
  host::UseStateFile(host::StateFile(options.state));
  KIVO::APIResponse response;
  host::Invoke(row, params, catalog.ModuleOf(row), response);
  PrintOut(host::RenderReply(response.Reply()) + "\n");
  return response.Reply()["success"].asBool() ? 0 : 1;
}

int Describe(const Options& options) {
  const std::vector<std::string>& args = options.positional;
  if (args.size() > 2) throw host::UsageError("describe takes [API [METHOD]]");
  const host::Catalog catalog = LoadCatalog(options);
  PrintOut(
      host::DescribeText(catalog, args.empty() ? "" : args[0], args.size() < 2 ? "" : args[1]));
  return 0;
}

int Serve(const Options& options) {
  if (!options.positional.empty())
    throw host::UsageError("serve takes no argument \"" + options.positional.front() + "\"");
  const host::Endpoint endpoint = host::ParseListen(options.listen);
  const host::Catalog catalog = LoadCatalog(options);
  return host::Serve(catalog, host::StateFile(options.state), endpoint, options.access_log);
}

bool AsksForHelp(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  return command == "help" || std::any_of(argv + 1, argv + argc, [](const std::string& arg) {
           return arg == "--help" || arg == "-h";
         });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  // call writes the modules' lines to standard error itself; serve through its log's queue,
  // since the system log's copy is written there synchronously, stalling with its reader.
  openlog("webapi-host", LOG_PID | (command == "serve" ? 0 : LOG_PERROR), LOG_USER);
  if (AsksForHelp(argc, argv)) {
    std::cout << Usage();
    return 0;
  }
  if (command == "--version") {
    std::cout << "webapi-host " OVS_VERSION "\n";
    return 0;
  }
  try {
    if (command == "call") return Call(ParseOptions(argc, argv));
    if (command == "serve") return Serve(ParseOptions(argc, argv));
    if (command == "describe") return Describe(ParseOptions(argc, argv));
    throw host::UsageError(command.empty() ? "no command given"
                                           : "unknown command \"" + command + "\"");
  } catch (const host::UsageError& e) {
    std::cerr << "webapi-host: " << e.what() << " (see webapi-host --help)\n";
  } catch (const std::exception& e) {
    std::cerr << "webapi-host: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "webapi-host: stopped by something thrown that is not an exception\n";
  }
  return 2;
}

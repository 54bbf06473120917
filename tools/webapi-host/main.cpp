// webapi-host: calls a web API module on the simulated device, as the device's host would.
#include <syslog.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host.h"

namespace {

const char kUsage[] =
    R"(Usage: webapi-host call [--module PATH] API METHOD [PARAMS_JSON]
       webapi-host --help

Loads a web API module (default: )" OVS_DEFAULT_MODULE R"( from this program's directory)
the way the device's web API host does, finds the row of its table for API and METHOD,
builds the request from PARAMS_JSON (a JSON object of parameters; default {}), calls the
row's handler and prints the reply on one line of standard output:

  {"success": true, "data": DATA}
  {"success": false, "error": {"code": CODE, "data": DATA}}

The module runs on the simulated device of the stand-in platform libraries. What the module
sends to the system log is also written to standard error.

Example:
  webapi-host call KIVO.Core.Network.OVS set '{"enable": true, "if_list":
      [{"ifname": "eth0", "mode": "access"}]}'

Exit status:
  0  the module answered success
  1  the module answered an error
  2  the host failed: bad usage, PARAMS_JSON not a JSON object, module not loadable,
     no such API or method, or an exception out of the module
)";

// OVS_DEFAULT_MODULE taken from this program's directory, so that the default holds in the build
// tree and under an install prefix alike.
std::string DefaultModule() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw host::HostError("cannot find this program's directory: " + error.message());
  return (self.parent_path() / OVS_DEFAULT_MODULE).lexically_normal().string();
}

struct CallArgs {
  std::optional<std::string> module;  // none: the default module
  std::vector<std::string> positional;
};

CallArgs ParseCallArgs(int argc, char** argv) {
  CallArgs args;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--module") {
      if (i + 1 == argc) throw host::HostError("--module needs a PATH");
      args.module = argv[++i];
    } else if (arg.rfind("--", 0) == 0 && args.positional.empty()) {
      throw host::HostError("unknown option " + arg);
    } else {
      args.positional.push_back(arg);
    }
  }
  if (args.positional.size() < 2 || args.positional.size() > 3) {
    throw host::HostError("call takes API METHOD [PARAMS_JSON]");
  }
  return args;
}

int Call(int argc, char** argv) {
  const CallArgs args = ParseCallArgs(argc, argv);
  const Json::Value params =
      host::ParseParams(args.positional.size() == 3 ? args.positional[2] : "{}");
  const host::Module module(args.module ? *args.module : DefaultModule());
  const Json::Value reply =
      host::Invoke(module.Find(args.positional[0], args.positional[1]), params);
  std::cout << host::RenderReply(reply) << std::endl;
  return reply["success"].asBool() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  openlog("webapi-host", LOG_PERROR | LOG_PID, LOG_USER);
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  try {
    if (command != "call") {
      throw host::HostError(command.empty() ? "no command given"
                                            : "unknown command \"" + command + "\"");
    }
    return Call(argc, argv);
  } catch (const host::HostError& e) {
    std::cerr << "webapi-host: " << e.what() << " (see webapi-host --help)\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "webapi-host: " << e.what() << "\n";
    return 2;
  }
}

// webapi-host: calls web API modules on the simulated device, as the device's host would, once
// from the command line or over HTTP.
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

#include "call.h"
#include "call_request.h"
#include "catalog.h"
#include "describe.h"
#include "host_error.h"
#include "ovs_version.h"
#include "platform_faults.h"
#include "record.h"
#include "replay.h"
#include "reply.h"
#include "route_table.h"
#include "serve.h"
#include "serve_command.h"
#include "sim/json.h"
#include "state_location.h"
#include "usage.h"

namespace {

// OVS_DEFAULT_MODULE taken from this program's directory, so that the default holds in the build
// tree and under an install prefix alike.
std::string DefaultModule() {
  // The error_code overload keeps read_symlink from throwing its own exception, so a failure, for
  // instance with no /proc mounted, is reported as a HostError that says what was being looked
  // for.
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw host::HostError("cannot find this program's directory: " + error.message());
  // The ".." parts are folded as text only, without looking at the disk, so this succeeds whether
  // or not the module exists.
  return (self.parent_path() / OVS_DEFAULT_MODULE).lexically_normal().string();
}

// What the command line gave, filled by the setters in kOptions. A member keeps its default when
// its option is absent, and an empty state, access_log or record stands for "not given", which
// works because ParseOptions refuses empty values. The command itself is not in positional.
struct Options {
  std::vector<std::string> modules;
  std::vector<std::string> descriptions;
  std::vector<std::string> faults;
  bool json = false;
  std::string state;
  std::string listen = "127.0.0.1:8080";
  std::string access_log;  // standard error
  host::ServeSettings settings;
  std::vector<std::string> positional;
};

// One row of kOptions. FindOption looks for the command's name followed by a space in commands, so
// the last name in the string needs its space too. The setters capture nothing, which lets them be
// plain function pointers.
struct OptionSpec {
  const char* name;
  const char* value;     // null for a flag, which takes none
  const char* commands;  // those that take it, each followed by a space
  void (*set)(Options& options, std::string value);
};

// The length is checked first, so that std::stoi sees at most six digits (999999) and cannot
// overflow an int. Signs, spaces and fractions fail the digit check, and "0" or "000" is refused
// as zero, while "007" gives 7 seconds. An empty value does not get here from the command line,
// since ParseOptions refuses it before calling a setter.
std::chrono::seconds Seconds(const std::string& value) {
  if (value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(value) == 0)
    throw host::UsageError("--call-timeout takes a whole number of seconds, not \"" + value + "\"");
  return std::chrono::seconds(std::stoi(value));
}

// The options of every command in one table; ParseOptions has no other knowledge of them.
// --module, --describe and --fault add to a list each time they are given, while for the other
// options with a value the last one given wins.
const OptionSpec kOptions[] = {
    {"--module", "PATH", "call serve describe replay ",
     [](Options& options, std::string value) { options.modules.push_back(std::move(value)); }},
    {"--describe", "FILE", "call serve describe ",
     [](Options& options, std::string value) { options.descriptions.push_back(std::move(value)); }},
    {"--state", "FILE", "call serve describe ",
     [](Options& options, std::string value) { options.state = std::move(value); }},
    {"--fault", "NAME", "call serve ",
     [](Options& options, std::string value) { options.faults.push_back(std::move(value)); }},
    {"--json", nullptr, "describe ",
     // NOLINTNEXTLINE(performance-unnecessary-value-param): every setter takes its value so
     [](Options& options, std::string) { options.json = true; }},
    {"--listen", "ADDR:PORT", "serve ",
     [](Options& options, std::string value) { options.listen = std::move(value); }},
    {"--access-log", "FILE", "serve ",
     [](Options& options, std::string value) { options.access_log = std::move(value); }},
    {"--record", "DIR", "call serve ",
     [](Options& options, std::string value) { options.settings.record = std::move(value); }},
    {"--isolate", nullptr, "serve ",
     // NOLINTNEXTLINE(performance-unnecessary-value-param): every setter takes its value so
     [](Options& options, std::string) { options.settings.isolate = true; }},
    {"--call-timeout", "SECONDS", "serve replay ",
     // NOLINTNEXTLINE(performance-unnecessary-value-param): every setter takes its value so
     [](Options& options, std::string value) { options.settings.call_timeout = Seconds(value); }},
};

// An option that exists but not for this command is refused like a misspelt one: "describe --fault
// X" ends in "unknown option --fault for describe". The reference returned points into kOptions
// and so stays valid for the whole run.
const OptionSpec& FindOption(const std::string& name, const std::string& command) {
  for (const OptionSpec& option : kOptions) {
    if (name == option.name &&
        std::string(option.commands).find(command + " ") != std::string::npos)
      return option;
  }
  throw host::UsageError("unknown option " + name + " for " + command);
}

// Options, as --name VALUE or --name=VALUE, come before the other arguments.
Options ParseOptions(int argc, char** argv) {
  // main calls this only after matching argv[1] with a command's name, so argv[1] exists.
  const std::string command = argv[1];
  Options options;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // The first argument without a leading "--" ends the options, and whatever follows is
    // positional even if it starts with "--". In "call API METHOD --x" the third positional
    // argument is "--x".
    if (arg.rfind("--", 0) != 0 || !options.positional.empty()) {
      options.positional.push_back(arg);
      continue;
    }
    // Only the first '=' separates, so "--module=a=b" has the value "a=b". Without one, equals is
    // npos and substr takes the whole argument as the name.
    const std::size_t equals = arg.find('=');
    const OptionSpec& option = FindOption(arg.substr(0, equals), command);
    std::string value;
    if (option.value == nullptr) {
      if (equals != std::string::npos)
        throw host::UsageError(std::string(option.name) + " takes no value");
      option.set(options, "");
      continue;
    }
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      // The next argument is consumed as the value whatever it looks like, and the increment keeps
      // the loop from reading it again as an option.
      value = argv[++i];
    }
    // Catches both "--state=" and a "--state" that ends the command line.
    if (value.empty())
      throw host::UsageError(std::string(option.name) + " needs a " + option.value);
    option.set(options, std::move(value));
  }
  return options;
}

// A reply (or a description) that does not reach standard output (closed, a full disk, a reader
// gone) is the host's failure, not a success.
void PrintOut(const std::string& line) {
  // With SIGPIPE at its default, writing to a pipe whose reader is gone would kill the process;
  // ignored, the write fails with EPIPE and is reported below.
  std::signal(SIGPIPE, SIG_IGN);
  // Cleared so that the message cannot give the reason of some earlier, unrelated failure.
  errno = 0;
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  // stdout is buffered, so fwrite can succeed while nothing has been written yet; a full disk may
  // show only when the buffer is flushed.
  if (std::fflush(stdout) != 0 || !written || std::ferror(stdout) != 0) {
    throw host::HostError(std::string("cannot write the reply to standard output: ") +
                          (errno != 0 ? std::strerror(errno) : "write failed"));
  }
}

// The modules given, or the default one.
std::vector<std::string> Modules(const Options& options) {
  // The default stands in only when no --module is given; it is not added to the modules named.
  return options.modules.empty() ? std::vector<std::string>{DefaultModule()} : options.modules;
}

// The modules and descriptions given; what disagrees between them is said on standard error.
host::Catalog LoadCatalog(const Options& options) {
  host::Catalog catalog(Modules(options), options.descriptions);
  for (const std::string& warning : catalog.Warnings())
    std::cerr << "webapi-host: warning: " << warning << "\n";
  return catalog;
}

// call --record: the call made as the trace route makes it, kept as a fixture.
int RecordedCall(const Options& options, const host::Catalog& catalog,
                 const KIVO::APITableEntry& row, const Json::Value& params,
                 const std::string& state_file) {
  host::FixtureFolder folder(options.settings.record);
  // The Redactor is given the state file's path along with the catalog's paths, since the catalog
  // was not built from it.
  std::vector<std::string> paths = catalog.Paths();
  paths.push_back(state_file);
  const host::CallOutcome outcome =
      host::RecordCall(folder, catalog, row, params, host::Redactor(paths));
  const Json::Value reply = host::ParseObject(outcome.reply, "the reply");
  // A status other than 200 is the host's own failure: its message is thrown, so nothing goes to
  // standard output and main returns 2. A module's error has status 200, is printed as a reply and
  // gives 1.
  if (outcome.status != 200) throw host::HostError(reply["error"]["message"].asString());
  PrintOut(outcome.reply + "\n");
  return reply["success"].asBool() ? 0 : 1;
}

// Returns 0 when the reply's success is true and 1 when it is false; whatever is thrown on the way
// becomes 2 in main. The arguments and the parameters are checked before a fault is injected or a
// module loaded.
int Call(const Options& options) {
  const std::vector<std::string>& args = options.positional;
  if (args.size() < 2 || args.size() > 3)
    throw host::UsageError("call takes API METHOD [PARAMS_JSON]");
  const Json::Value params = host::ParseObject(args.size() == 3 ? args[2] : "{}", "PARAMS_JSON");
  // Comes before LoadCatalog, as in Serve, so that the faults are already set when the modules are
  // loaded.
  host::InjectFaults(options.faults);
  const host::Catalog catalog = LoadCatalog(options);
  const KIVO::APITableEntry& row = catalog.Find(args[0], args[1]);
  const std::string state_file = host::StateFile(options.state);
  // The state file has to be chosen before either way of making the call below.
  host::UseStateFile(state_file);
  if (!options.settings.record.empty())
    return RecordedCall(options, catalog, row, params, state_file);
  KIVO::APIResponse response;
  host::Invoke(row, params, catalog.ModuleOf(row), response);
  PrintOut(host::RenderReply(response.Reply()) + "\n");
  return response.Reply()["success"].asBool() ? 0 : 1;
}

int Describe(const Options& options) {
  const std::vector<std::string>& args = options.positional;
  if (args.size() > 2) throw host::UsageError("describe takes [API [METHOD]]");
  const host::Catalog catalog = LoadCatalog(options);
  // An empty name stands for one not given, so "describe" alone passes two empty names and
  // "describe API" an empty method.
  const std::string api = args.empty() ? "" : args[0];
  const std::string method = args.size() < 2 ? "" : args[1];
  if (options.json) {
    PrintOut(sim::json::Compact(host::DescribeJson(catalog, api, method), sim::json::Text::kAscii) +
             "\n");
    return 0;
  }
  // The calls printed load what describe was given.
  std::vector<std::string> given;
  // Uses the modules as given, not Modules(options): a printed command without --module loads the
  // default module anyway.
  for (const std::string& module : options.modules) given.insert(given.end(), {"--module", module});
  for (const std::string& file : options.descriptions)
    given.insert(given.end(), {"--describe", file});
  PrintOut(host::DescribeText(catalog, api, method, given));
  return 0;
}

int Serve(const Options& options) {
  if (!options.positional.empty())
    throw host::UsageError("serve takes no argument \"" + options.positional.front() + "\"");
  // Parsed before the modules are loaded, so that a bad --listen fails at once.
  const host::Endpoint endpoint = host::ParseListen(options.listen);
  host::InjectFaults(options.faults);
  const host::Catalog catalog = LoadCatalog(options);
  for (const std::string& fault : options.faults)
    std::cerr << "webapi-host: every call of this server meets the fault " << fault << "\n";
  return host::Serve(catalog, host::StateFile(options.state), endpoint, options.access_log,
                     options.settings);
}

// Builds the catalog from modules alone, since replay accepts no --describe. The temporary catalog
// lives until host::Replay returns.
int Replay(const Options& options) {
  if (options.positional.size() != 1) throw host::UsageError("replay takes DIR or FILE");
  return host::Replay(options.positional.front(), host::Catalog(Modules(options)),
                      options.settings.call_timeout);
}

// Looks at every argument after the program's name, so "call API METHOD --help" prints the help
// and calls nothing. With no arguments the range is empty and main reports the missing command.
bool AsksForHelp(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  return command == "help" || std::any_of(argv + 1, argv + argc, [](const std::string& arg) {
           return arg == "--help" || arg == "-h";
         });
}

}  // namespace

// Returns the command's own status, or 2 when anything was thrown. Help and --version are answered
// before any option is parsed.
int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  // call writes the modules' lines to standard error itself; serve through its log's queue,
  // since the system log's copy is written there synchronously, stalling with its reader.
  openlog("webapi-host", LOG_PID | (command == "serve" || command == "replay" ? 0 : LOG_PERROR),
          LOG_USER);
  if (AsksForHelp(argc, argv)) {
    std::cout << host::Usage();
    return 0;
  }
  if (command == "--version") {
    std::cout << "webapi-host " OVS_VERSION "\n";
    return 0;
  }
  try {
    // The options are parsed inside the try, so that their UsageErrors reach the handlers below.
    if (command == "call") return Call(ParseOptions(argc, argv));
    if (command == "serve") return Serve(ParseOptions(argc, argv));
    if (command == "describe") return Describe(ParseOptions(argc, argv));
    if (command == "replay") return Replay(ParseOptions(argc, argv));
    throw host::UsageError(command.empty() ? "no command given"
                                           : "unknown command \"" + command + "\"");
  } catch (const host::UsageError& e) {
    // Caught ahead of std::exception because only mistakes in usage get the pointer to --help.
    std::cerr << "webapi-host: " << e.what() << " (see webapi-host --help)\n";
  } catch (const std::exception& e) {
    std::cerr << "webapi-host: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "webapi-host: stopped by something thrown that is not an exception\n";
  }
  return 2;
}

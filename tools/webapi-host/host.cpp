/*
 * Loads module files, gathers the callable rows of their tables in one catalog, joins them with
 * JSON descriptions, and runs a row's handler on the simulated device. ParseCallRequest yields the
 * names that Catalog::Find turns into a row; Invoke calls that row, and RenderReply or
 * RenderHostError writes the answer as text. The rows point into the loaded modules, so they are
 * good only while the catalog that holds those modules lives. Failures of a call become HostError,
 * save a lock wait given up, which Invoke lets pass. StateFile picks the device's file and
 * UseStateFile puts it to use.
 */
#include "host.h"

#include <dlfcn.h>
#include <json/reader.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "description.h"
#include "sim/device.h"
#include "sim/json.h"
#include "sim/table.h"

namespace host {
namespace {

// The compact JSON text of any value, text beyond ASCII escaped.
std::string JsonText(const Json::Value& value) {
  return sim::json::Compact(value, sim::json::Text::kAscii);
}

// The row's method must not be null, since it is appended as a C string; Catalog drops such rows
// before it asks for their names.
std::string CallName(const KIVO::APITableEntry& row) {
  return std::string(row.api) + "." + row.method;
}

// "module PATH" or "modules PATH, PATH", for messages.
std::string NamedModules(const std::vector<std::string>& paths) {
  std::string where = paths.size() == 1 ? "module " : "modules ";
  // The first path is told by its address, not its text, so a path given twice still gets its
  // comma.
  for (const std::string& path : paths) where += (&path == &paths.front() ? "" : ", ") + path;
  return where;
}

// What GetAPITable returns; whatever it throws becomes a HostError that names the module.
const KIVO::APITableEntry* CallGetApiTable(GetAPITableFunction get_table, const std::string& path) {
  try {
    return get_table();
  } catch (const std::exception& e) {
    throw HostError("module " + path + ": GetAPITable threw: " + e.what());
  } catch (...) {
    throw HostError("module " + path + ": GetAPITable threw something that is not an exception");
  }
}

// The rows of the table from GetAPITable up to its all-zero row. The table must lie in the
// module's gTable, whose size bounds the rows read: a table without that row is refused, not
// read past its end.
std::vector<KIVO::APITableEntry> TableRows(void* handle, const std::string& path) {
  // dlsym looks the name up exactly as written, so the module must export the function with C
  // linkage.
  auto* get_table = reinterpret_cast<GetAPITableFunction>(dlsym(handle, "GetAPITable"));
  if (get_table == nullptr) throw HostError("module " + path + " exports no GetAPITable");
  const auto* begin = static_cast<const char*>(dlsym(handle, "gTable"));
  // A missing gTable and one whose end cannot be found both leave end null, and so share the
  // refusal below.
  const char* end = begin == nullptr ? nullptr : sim::ObjectEnd(begin);
  if (end == nullptr) throw HostError("module " + path + " exports no gTable");
  const KIVO::APITableEntry* first = CallGetApiTable(get_table, path);
  const auto* at = reinterpret_cast<const char*>(first);
  // The range is half open: a table may start partway into gTable but not at its end. A null table
  // is refused here too, as it lies below begin.
  if (at < begin || at >= end) {
    throw HostError("module " + path + ": the table from GetAPITable is not within gTable");
  }
  const std::optional<std::size_t> count = sim::CountRows(first, end);
  if (!count) {
    throw HostError("module " + path + ": gTable has no all-zero row within its " +
                    std::to_string(end - begin) + " bytes");
  }
  // The rows are copied, but their names and handlers still point into the module, so the copies
  // must not outlive its handle.
  return {first, first + *count};
}

// Creates the folders of path that are missing, each private to its owner whatever the umask,
// as the XDG base directory rules ask of the state folders.
void CreatePrivateFolders(const std::filesystem::path& path) {
  constexpr mode_t kPrivateFolder = 0700;
  std::filesystem::path folder;
  // The path grows part by part: /home/u/.local gives /, /home, /home/u and /home/u/.local. Those
  // that exist answer EEXIST and are passed over.
  for (const std::filesystem::path& part : path) {
    folder /= part;
    if (mkdir(folder.c_str(), kPrivateFolder) == 0) {
      // mkdir's mode is cut by the umask, so it is set again: under umask 0277 the folder would
      // start as 0500. Only a folder made just now is changed; one that was there keeps its mode.
      chmod(folder.c_str(), kPrivateFolder);
    } else if (errno != EEXIST) {
      throw HostError("cannot create " + folder.string() + ": " + std::strerror(errno));
    }
  }
}

std::string Undescribed(const std::string& module, const std::string& call,
                        const std::string& file) {
  return "module " + module + " serves " + call + ", which description " + file +
         " does not describe";
}

std::string Unserved(const std::string& file, const std::string& api, const std::string& method,
                     const std::string& module) {
  return "description " + file + " describes " + api + "." + method +
         ", which the table of module " + module + " does not hold: it is not served";
}

// The names joined with commas, for a message.
std::string Joined(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

// The entry of apis for the API called name, added at the end when there is none yet.
Json::Value& ListedApi(Json::Value& apis, const char* name) {
  // The search covers the whole array, so rows of one API that lie apart in the tables, as in A,
  // B, A, still share one entry, placed where A was first met.
  for (Json::Value& api : apis) {
    if (api["api"] == name) return api;
  }
  Json::Value& api = apis.append(Json::Value(Json::objectValue));
  api["api"] = name;
  api["methods"] = Json::Value(Json::arrayValue);
  return api;
}

}  // namespace

Module::Module(const std::string& path) : path_(path), handle_(dlopen(path.c_str(), RTLD_NOW)) {
  if (handle_ == nullptr) throw HostError(std::string("cannot load module: ") + dlerror());
  try {
    rows_ = TableRows(handle_, path);
  } catch (...) {
    // A constructor that throws never has its destructor run, so the handle must be closed here.
    dlclose(handle_);
    throw;
  }
}

// Closing the handle may unmap the module, and with it the names and handlers its rows point to.
// Catalog declares modules_ before rows_, so the modules are destroyed after the rows.
Module::~Module() { dlclose(handle_); }

// The order of steps matters: all rows are gathered first, Describe then matches descriptions to
// them, and the read-only marks are taken from the result. rows_, row_modules_ and row_reads_only_
// run in parallel, one element of each per row, and must grow together.
Catalog::Catalog(const std::vector<std::string>& paths, const std::vector<std::string>& describe)
    : named_modules_(NamedModules(paths)) {
  for (const std::string& path : paths) {
    // A Module can be neither copied nor moved, so the vector holds pointers to them.
    modules_.push_back(std::make_unique<Module>(path));
    for (const KIVO::APITableEntry& row : modules_.back()->Rows()) {
      if (row.method == nullptr || row.handler == nullptr) continue;
      // The search covers the rows of this module as well as those of earlier ones, so a table
      // that repeats its own API and method is refused too.
      const auto same = std::find_if(rows_.begin(), rows_.end(), [&](const auto& other) {
        return CallName(other) == CallName(row);
      });
      if (same != rows_.end())
        throw HostError(CallName(row) + " is in more than one table of " + named_modules_);
      rows_.push_back(row);
      row_modules_.push_back(path);
    }
  }
  Describe(describe);
  for (const KIVO::APITableEntry& row : rows_) {
    const Json::Value* described = MethodDescription(row.api, row.method);
    // A method without a description, or whose description lacks read_only, counts as one that may
    // change the device.
    row_reads_only_.push_back(described != nullptr && (*described)["read_only"].asBool());
  }
}

// Gives each served API at most one description. A file given by the caller wins over one beside
// the module, and a failure to read it ends the construction; a file beside the module that fails
// only adds a warning.
void Catalog::Describe(const std::vector<std::string>& describe) {
  std::map<std::string, std::pair<std::string, Json::Value>> given;  // API: file, description
  for (const std::string& file : describe) {
    Json::Value doc = ReadDescription(file);
    const std::string api = doc["api"].asString();
    if (given.count(api) != 0)
      throw HostError("API " + JsonText(api) + " is described twice: " + given[api].first + ", " +
                      file);
    given[api] = {file, std::move(doc)};
  }
  std::vector<std::string> apis;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const KIVO::APITableEntry& row = rows_[i];
    // An API is handled once, at its first row, so a description is looked for beside the first
    // module that holds it, even when later modules add rows to it.
    if (std::find(apis.begin(), apis.end(), row.api) != apis.end()) continue;
    apis.emplace_back(row.api);
    const std::string& module = row_modules_[i];
    const auto found = given.find(row.api);
    if (found != given.end()) {
      descriptions_.push_back(Trimmed(found->second.second, found->second.first, module));
      // Erased once used, so that what is left in given after the loop is the descriptions no
      // table asked for.
      given.erase(found);
      continue;
    }
    const std::string beside = DescriptionBeside(module, row.api);
    // Having no description is normal and gives no warning.
    if (!std::filesystem::exists(beside)) continue;
    try {
      descriptions_.push_back(Trimmed(ReadDescription(beside), beside, module));
    } catch (const HostError& e) {
      warnings_.push_back(std::string(e.what()) + "; " + row.api + " is served undescribed");
    }
  }
  for (const auto& [api, file_doc] : given) {
    warnings_.push_back("description " + file_doc.first + " describes API " + JsonText(api) +
                        ", which no table of " + named_modules_ + " holds");
  }
}

Json::Value Catalog::Trimmed(const Json::Value& doc, const std::string& file,
                             const std::string& module_path) {
  // Takes the methods from the rows, not from the description. When doc describes get, set and
  // old, and the rows hold get, set and list, the result keeps get and set, and the warnings name
  // list as undescribed and old as not served.
  const std::string api = doc["api"].asString();
  Json::Value trimmed = doc;
  // The other members of doc are kept as they are; only methods starts empty and is filled from
  // the rows. doc itself stays whole, since both loops below read its methods.
  Json::Value& methods = trimmed["methods"] = Json::Value(Json::objectValue);
  for (const KIVO::APITableEntry& row : rows_) {
    if (api != row.api) continue;
    if (doc["methods"].isMember(row.method)) {
      methods[row.method] = doc["methods"][row.method];
    } else {
      warnings_.push_back(Undescribed(module_path, CallName(row), file));
    }
  }
  for (const std::string& method : doc["methods"].getMemberNames()) {
    if (!methods.isMember(method)) {
      warnings_.push_back(Unserved(file, api, method, module_path));
    }
  }
  return trimmed;
}

const Json::Value* Catalog::MethodDescription(const std::string& api,
                                              const std::string& method) const {
  for (const Json::Value& doc : descriptions_) {
    // find gives nullptr for a missing method. The pointer leads into descriptions_, so it is good
    // only while the catalog lives.
    if (doc["api"] == api) return doc["methods"].find(method.data(), method.data() + method.size());
  }
  return nullptr;
}

bool Catalog::ReadsOnly(const KIVO::APITableEntry& row) const {
  // The index is the row's distance from the first element, so row must be a reference into rows_,
  // as Find returns, not a copy. The third row lies 2 from the start, and its mark is
  // row_reads_only_[2].
  return row_reads_only_.at(static_cast<std::size_t>(&row - rows_.data()));
}

std::vector<std::string> Catalog::Paths() const {
  std::vector<std::string> paths;
  paths.reserve(modules_.size());
  for (const auto& module : modules_) paths.push_back(module->Path());
  return paths;
}

const std::string& Catalog::ModuleOf(const KIVO::APITableEntry& row) const {
  // Found by position, as in ReadsOnly, and bound by the same rule: row must be an element of
  // rows_.
  return row_modules_.at(static_cast<std::size_t>(&row - rows_.data()));
}

// The first pass returns the row or learns whether the API exists at all, which decides the
// message: an unknown API lists the APIs, each once, and an unknown method lists the methods of
// its API. The row returned is the catalog's own, so it can be handed to ReadsOnly and ModuleOf.
const KIVO::APITableEntry& Catalog::Find(const std::string& api, const std::string& method) const {
  bool api_found = false;
  for (const KIVO::APITableEntry& row : rows_) {
    if (api != row.api) continue;
    api_found = true;
    if (method == row.method) return row;
  }
  if (!api_found) {
    std::vector<std::string> apis;
    for (const KIVO::APITableEntry& row : rows_) {
      if (std::find(apis.begin(), apis.end(), row.api) == apis.end()) apis.emplace_back(row.api);
    }
    throw HostError("no API " + JsonText(api) + " in " + named_modules_ +
                    (apis.empty() ? "; it has none" : "; the APIs there are " + Joined(apis)));
  }
  std::vector<std::string> methods;
  for (const KIVO::APITableEntry& row : rows_) {
    if (api == row.api) methods.emplace_back(row.method);
  }
  throw HostError("API " + JsonText(api) + " has no method " + JsonText(method) + " in " +
                  named_modules_ + "; it has " + Joined(methods));
}

Json::Value Listing(const Catalog& catalog) {
  Json::Value listing(Json::objectValue);
  Json::Value& apis = listing["apis"] = Json::Value(Json::arrayValue);
  for (const KIVO::APITableEntry& row : catalog.Rows()) {
    Json::Value method(Json::objectValue);
    method["method"] = row.method;
    method["flags"] = row.flags;
    const Json::Value* described = catalog.MethodDescription(row.api, row.method);
    // A summary that is missing or not a string leaves the member out of the listing.
    if (described != nullptr && (*described)["summary"].isString())
      method["summary"] = (*described)["summary"];
    ListedApi(apis, row.api)["methods"].append(method);
  }
  return listing;
}

void Invoke(const KIVO::APITableEntry& row, Json::Value params, const std::string& module,
            KIVO::APIResponse& response) {
  // A lambda, so that the text is built only when a call fails.
  const auto where = [&] { return CallName(row) + " (module " + module + ")"; };
  try {
    sim::CallEntry(row.handler, std::move(params), &response);
  } catch (const sim::LockWaitAbandoned&) {
    throw;
  } catch (const sim::ChangeRefused&) {
    throw HostError(CallName(row) + " (module " + module +
                    ") is described as only reading, yet it made a change to the device");
  } catch (const sim::StateError& e) {
    // The device's own fault (a full disk, a file that does not parse), met during the call.
    throw HostError(std::string("the simulated device could not use its state file: ") + e.what());
  } catch (const std::exception& e) {
    throw HostError("exception out of " + where() + ": " + e.what());
  } catch (...) {
    throw HostError("an exception out of " + where() + " that is not a std::exception");
  }
  // A handler that returns normally may still have answered not at all or twice; either is a
  // failure of the call, and response must not be used as a reply.
  if (response.Answers() != 1) {
    throw HostError(CallName(row) + " answered " + std::to_string(response.Answers()) +
                    " times instead of once");
  }
}

Json::Value ParseObject(const std::string& text, const std::string& what) {
  Json::Value object;
  try {
    object = sim::json::Parse(text, sim::json::Writer::kClient);
  } catch (const std::invalid_argument& e) {
    // Looked at only after parsing failed, to give an empty text a plainer message than the
    // parser's.
    if (text.empty()) throw HostError(what + " is empty");
    throw HostError(what + " is not valid JSON: " + e.what());
  }
  // Valid JSON of another kind, such as [1] or 5, ends here.
  if (!object.isObject()) throw HostError(what + " must be a JSON object");
  return object;
}

// The members are looked at in place, none copied but the names kept and params moved out.
CallRequest ParseCallRequest(const std::string& text) {
  Json::Value body = ParseObject(text, "the request body");
  for (auto member = body.begin(); member != body.end(); ++member) {
    const char* end = nullptr;
    // The name is taken with its end rather than as a C string, so a name holding a zero byte,
    // such as api followed by \0x, is not mistaken for api.
    const char* begin = member.memberName(&end);
    const std::string_view name(begin, static_cast<std::size_t>(end - begin));
    if (name != "api" && name != "method" && name != "params") {
      throw HostError("the request body has an unknown member " + JsonText(std::string(name)) +
                      " (it takes api, method and params)");
    }
  }
  const auto string_member = [&body](std::string_view name) {
    const Json::Value* value = body.find(name.data(), name.data() + name.size());
    if (value == nullptr || !value->isString())
      throw HostError("the request body needs \"" + std::string(name) + "\", a string");
    return value->asString();
  };
  // Members of a braced list are evaluated left to right, so when both are missing the message is
  // about api.
  CallRequest request{string_member("api"), string_member("method"),
                      Json::Value(Json::objectValue)};
  // Without params in the body, removeMember leaves the empty object set above. An explicit null
  // replaces it and is refused by the next line.
  body.removeMember("params", &request.params);
  if (!request.params.isObject()) throw HostError("\"params\" must be a JSON object");
  return request;
}

// Rendered into one string: the reply's envelope, written here, around the module's values.
std::string RenderReply(const Json::Value& reply) {
  std::string text;
  text.reserve(512);
  // On success only data is written; otherwise only the error's code and data are, and any other
  // member of reply is dropped.
  if (reply["success"].asBool()) {
    text = R"({"success": true, "data": )";
    sim::json::AppendCompact(reply["data"], text, sim::json::Text::kAscii);
  } else {
    const Json::Value& error = reply["error"];
    text = R"({"success": false, "error": {"code": )";
    sim::json::AppendCompact(error["code"], text, sim::json::Text::kAscii);
    text += R"(, "data": )";
    sim::json::AppendCompact(error["data"], text, sim::json::Text::kAscii);
    // Closes the error object; the brace after the branches closes the reply in both cases.
    text += '}';
  }
  text += '}';
  return text;
}

std::string RenderHostError(const std::string& message) {
  // The message goes through JsonText because it may hold quotes, as those that name an unknown
  // API do, which would break the envelope.
  return R"({"success": false, "error": {"message": )" + JsonText(message) + "}}";
}

std::string StateFile(const std::string& given) {
  if (!given.empty()) return given;
  const char* chosen = std::getenv("OVS_SIM_STATE");
  // A variable set to nothing counts as unset.
  if (chosen != nullptr && *chosen != '\0') return chosen;
  // Reached only when no file was chosen, so the default folders are not created for a caller who
  // named one.
  return StateFolder() + "/device.json";
}

std::string StateFolder() {
  // Relative base folders are ignored, as the XDG base directory rules ask.
  const char* state_home = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path folder;
  // With XDG_STATE_HOME=state and HOME=/home/u the first is relative, so the folder is
  // /home/u/.local/state/webapi-host.
  if (state_home != nullptr && state_home[0] == '/') {
    folder = state_home;
  } else if (home != nullptr && home[0] == '/') {
    folder = std::filesystem::path(home) / ".local" / "state";
  } else {
    throw HostError("no place for the state file: give --state FILE or set OVS_SIM_STATE");
  }
  folder /= "webapi-host";
  CreatePrivateFolders(folder);
  return folder.string();
}

std::string UseStateFile(const std::string& path) {
  try {
    return sim::UseStateFile(path);
  } catch (const sim::StateError& e) {
    // Turned into a HostError, so that callers have one type to catch for a state file that cannot
    // be used.
    throw HostError(e.what());
  }
}

}  // namespace host

#include "host.h"

#include <dlfcn.h>
#include <json/reader.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "sim/device.h"
#include "sim/json.h"

namespace host {
namespace {

// Replies escape text beyond ASCII, as they always have.
std::string Scalar(const Json::Value& value) {
  return sim::json::Compact(value, sim::json::Text::kAscii);
}

std::string CallName(const KIVO::APITableEntry& row) {
  return std::string(row.api) + "." + row.method;
}

std::string Where(const std::vector<std::string>& paths) {
  std::string where = paths.size() == 1 ? "module " : "modules ";
  for (const std::string& path : paths) where += (&path == &paths.front() ? "" : ", ") + path;
  return where;
}

// The rows of the table from GetAPITable up to its all-zero row. The table must lie in the
// module's gTable, whose size bounds the rows read: a table without that row is refused, not
// read past its end.
std::vector<KIVO::APITableEntry> TableRows(void* handle, const std::string& path) {
  auto* get_table = reinterpret_cast<GetAPITableFunction>(dlsym(handle, "GetAPITable"));
  if (get_table == nullptr) throw HostError("module " + path + " exports no GetAPITable");
  const void* object = dlsym(handle, "gTable");
  Dl_info info{};
  void* entry = nullptr;
  if (object == nullptr || dladdr1(object, &info, &entry, RTLD_DL_SYMENT) == 0 ||
      entry == nullptr) {
    throw HostError("module " + path + " exports no gTable");
  }
  const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
  const auto* begin = static_cast<const char*>(object);
  const char* end = begin + symbol->st_size;
  const auto* first = reinterpret_cast<const char*>(get_table());
  if (first < begin || first >= end) {
    throw HostError("module " + path + ": the table from GetAPITable is not within gTable");
  }
  std::vector<KIVO::APITableEntry> rows;
  for (const auto* row = reinterpret_cast<const KIVO::APITableEntry*>(first);; ++row) {
    if (reinterpret_cast<const char*>(row + 1) > end) {
      throw HostError("module " + path + ": gTable has no all-zero row within its " +
                      std::to_string(symbol->st_size) + " bytes");
    }
    if (row->api == nullptr) return rows;
    rows.push_back(*row);
  }
}

// Creates the folders of path that are missing, each private to its owner whatever the umask,
// as the XDG base directory rules ask of the state folders.
void CreatePrivateFolders(const std::filesystem::path& path) {
  constexpr mode_t kPrivateFolder = 0700;
  std::filesystem::path folder;
  for (const std::filesystem::path& part : path) {
    folder /= part;
    if (mkdir(folder.c_str(), kPrivateFolder) == 0) {
      chmod(folder.c_str(), kPrivateFolder);
    } else if (errno != EEXIST) {
      throw HostError("cannot create " + folder.string() + ": " + std::strerror(errno));
    }
  }
}

// The entry of apis for the API called name, added at the end when there is none yet.
Json::Value& ListedApi(Json::Value& apis, const char* name) {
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
    dlclose(handle_);
    throw;
  }
}

Module::~Module() { dlclose(handle_); }

Catalog::Catalog(const std::vector<std::string>& paths) : where_(Where(paths)) {
  for (const std::string& path : paths) {
    modules_.push_back(std::make_unique<Module>(path));
    for (const KIVO::APITableEntry& row : modules_.back()->Rows()) {
      if (row.method == nullptr || row.handler == nullptr) continue;
      const auto same = std::find_if(rows_.begin(), rows_.end(), [&](const auto& other) {
        return CallName(other) == CallName(row);
      });
      if (same != rows_.end())
        throw HostError(CallName(row) + " is in more than one table of " + where_);
      rows_.push_back(row);
      row_modules_.push_back(modules_.back().get());
    }
  }
}

std::vector<std::string> Catalog::Paths() const {
  std::vector<std::string> paths;
  paths.reserve(modules_.size());
  for (const auto& module : modules_) paths.push_back(module->Path());
  return paths;
}

const KIVO::APITableEntry& Catalog::Find(const std::string& api, const std::string& method) const {
  bool api_found = false;
  for (const KIVO::APITableEntry& row : rows_) {
    if (api != row.api) continue;
    api_found = true;
    if (method == row.method) return row;
  }
  if (!api_found) throw HostError("no API " + Scalar(api) + " in " + where_);
  throw HostError("API " + Scalar(api) + " has no method " + Scalar(method) + " in " + where_);
}

const std::string& Catalog::ModulePath(const KIVO::APITableEntry& row) const {
  return row_modules_[static_cast<std::size_t>(&row - rows_.data())]->Path();
}

Json::Value Listing(const Catalog& catalog) {
  Json::Value listing(Json::objectValue);
  Json::Value& apis = listing["apis"] = Json::Value(Json::arrayValue);
  for (const KIVO::APITableEntry& row : catalog.Rows()) {
    Json::Value method(Json::objectValue);
    method["method"] = row.method;
    method["flags"] = row.flags;
    ListedApi(apis, row.api)["methods"].append(method);
  }
  return listing;
}

Json::Value Invoke(const KIVO::APITableEntry& row, const Json::Value& params) {
  KIVO::APIRequest request(params);
  KIVO::APIResponse response;
  const sim::CallScope scope;  // one state for the whole call
  try {
    row.handler(&request, &response);
  } catch (const std::exception& e) {
    throw HostError("exception out of " + CallName(row) + ": " + e.what());
  } catch (...) {
    throw HostError("unknown exception out of " + CallName(row));
  }
  if (response.Answers() != 1) {
    throw HostError(CallName(row) + " answered " + std::to_string(response.Answers()) +
                    " times instead of once");
  }
  return response.Reply();
}

Json::Value ParseObject(const std::string& text, const std::string& what) {
  Json::Value object;
  try {
    object = sim::json::Parse(text, sim::json::Writer::kClient);
  } catch (const std::invalid_argument& e) {
    throw HostError(what + " is not valid JSON: " + e.what());
  }
  if (!object.isObject()) throw HostError(what + " must be a JSON object");
  return object;
}

CallRequest ParseCallRequest(const std::string& text) {
  const Json::Value body = ParseObject(text, "the request body");
  for (const std::string& name : body.getMemberNames()) {
    if (name != "api" && name != "method" && name != "params") {
      throw HostError("the request body has an unknown member " + Scalar(name) +
                      " (it takes api, method and params)");
    }
  }
  for (const char* name : {"api", "method"}) {
    if (!body[name].isString())
      throw HostError(std::string("the request body needs \"") + name + "\", a string");
  }
  CallRequest request{body["api"].asString(), body["method"].asString(),
                      body.get("params", Json::Value(Json::objectValue))};
  if (!request.params.isObject()) throw HostError("\"params\" must be a JSON object");
  return request;
}

std::string RenderReply(const Json::Value& reply) {
  if (reply["success"].asBool())
    return R"({"success": true, "data": )" + Scalar(reply["data"]) + "}";
  const Json::Value& error = reply["error"];
  return R"({"success": false, "error": {"code": )" + Scalar(error["code"]) + R"(, "data": )" +
         Scalar(error["data"]) + "}}";
}

std::string RenderHostError(const std::string& message) {
  return R"({"success": false, "error": {"message": )" + Scalar(message) + "}}";
}

std::string StateFile(const std::string& given) {
  if (!given.empty()) return given;
  const char* chosen = std::getenv("OVS_SIM_STATE");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  // Relative base folders are ignored, as the XDG base directory rules ask.
  const char* state_home = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path folder;
  if (state_home != nullptr && state_home[0] == '/') {
    folder = state_home;
  } else if (home != nullptr && home[0] == '/') {
    folder = std::filesystem::path(home) / ".local" / "state";
  } else {
    throw HostError("no place for the state file: give --state FILE or set OVS_SIM_STATE");
  }
  folder /= "webapi-host";
  CreatePrivateFolders(folder);
  return (folder / "device.json").string();
}

void UseStateFile(const std::string& path) {
  try {
    sim::UseStateFile(path);
  } catch (const sim::StateError& e) {
    throw HostError(e.what());
  }
}

}  // namespace host

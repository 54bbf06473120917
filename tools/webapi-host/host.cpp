#include "host.h"

#include <dlfcn.h>
#include <json/reader.h>
#include <json/writer.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "sim/device.h"

namespace host {
namespace {

std::string Scalar(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// Compact JSON with a space after every colon and comma; members in JsonCpp's order.
void Render(const Json::Value& value, std::string& out) {
  if (value.isArray()) {
    out += '[';
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
      if (i != 0) out += ", ";
      Render(value[i], out);
    }
    out += ']';
  } else if (value.isObject()) {
    out += '{';
    for (auto member = value.begin(); member != value.end(); ++member) {
      if (member != value.begin()) out += ", ";
      out += Scalar(member.name()) + ": ";
      Render(*member, out);
    }
    out += '}';
  } else {
    out += Scalar(value);
  }
}

std::string Rendered(const Json::Value& value) {
  std::string out;
  Render(value, out);
  return out;
}

std::string CallName(const KIVO::APITableEntry& row) {
  return std::string(row.api) + "." + row.method;
}

std::string Where(const std::vector<std::string>& paths) {
  std::string where = paths.size() == 1 ? "module " : "modules ";
  for (const std::string& path : paths) where += (&path == &paths.front() ? "" : ", ") + path;
  return where;
}

const char kByteOrderMark[] = "\xef\xbb\xbf";

// The offset of the first byte that does not belong to a valid UTF-8 character, npos when there
// is none.
std::size_t InvalidUtf8At(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8CharacterLength(text, at);
    if (length == 0) return at;
    at += length;
  }
  return std::string::npos;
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

// Whether text has a slash outside its strings: JSON has none there, but JsonCpp skips comments
// between members and elements whatever it is told.
bool HasComment(const std::string& text) {
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (in_string && text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      in_string = !in_string;
    } else if (!in_string && text[at] == '/') {
      return true;
    }
  }
  return false;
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

std::size_t Utf8CharacterLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = lead == 0xe0 ? 0xa0 : 0x80;   // no overlong form
    high = lead == 0xed ? 0x9f : 0xbf;  // no surrogate
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    low = lead == 0xf0 ? 0x90 : 0x80;
    high = lead == 0xf4 ? 0x8f : 0xbf;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size() || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return length;
}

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
  const auto invalid = [&](const std::string& reason) {
    return HostError(what + " is not valid JSON: " + reason);
  };
  if (text.rfind(kByteOrderMark, 0) == 0) throw invalid("it starts with a byte-order mark");
  if (const std::size_t at = InvalidUtf8At(text); at != std::string::npos)
    throw invalid("byte " + std::to_string(at) + " is not UTF-8");
  if (HasComment(text)) throw invalid("it has a comment");
  Json::Value object;
  std::string errors;
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["allowTrailingCommas"] = false;
  builder["skipBom"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &object, &errors);
  } catch (const Json::Exception& e) {  // nesting deeper than the reader's stack limit
    errors = e.what();
  }
  if (!parsed) {
    std::replace(errors.begin(), errors.end(), '\n', ' ');
    throw invalid(errors.substr(0, errors.find_last_not_of(' ') + 1));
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
    return R"({"success": true, "data": )" + Rendered(reply["data"]) + "}";
  const Json::Value& error = reply["error"];
  return R"({"success": false, "error": {"code": )" + Scalar(error["code"]) + R"(, "data": )" +
         Rendered(error["data"]) + "}}";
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

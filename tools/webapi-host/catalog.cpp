/*
 * Loads the modules, gathers their callable rows into one table and answers lookups on it: a row
 * by name, its module, its description, whether it only reads. The constructor does the work in a
 * fixed order: rows first, then descriptions matched against them, then the read-only flags taken
 * from those descriptions. rows_, row_modules_ and row_reads_only_ run in parallel, so one index
 * stands for the same row in all three. Nothing here changes them after construction.
 */
#include "catalog.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <utility>

#include "description.h"
#include "host_error.h"
#include "sim/json.h"

namespace host {
namespace {

// The compact JSON text of any value, text beyond ASCII escaped.
std::string JsonText(const Json::Value& value) {
  return sim::json::Compact(value, sim::json::Text::kAscii);
}

// "module PATH" or "modules PATH, PATH", for messages.
std::string NamedModules(const std::vector<std::string>& paths) {
  std::string where = paths.size() == 1 ? "module " : "modules ";
  // Compares addresses, not text, so a path given twice still gets its comma.
  for (const std::string& path : paths) where += (&path == &paths.front() ? "" : ", ") + path;
  return where;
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

}  // namespace

Catalog::Catalog(const std::vector<std::string>& paths, const std::vector<std::string>& describe)
    : named_modules_(NamedModules(paths)) {
  for (const std::string& path : paths) {
    modules_.push_back(std::make_unique<Module>(path));
    for (const KIVO::APITableEntry& row : modules_.back()->Rows()) {
      // Later code compares and copies row.method as a string, which a null pointer would break,
      // so such rows never enter rows_.
      if (row.method == nullptr || row.handler == nullptr) continue;
      // Searches the rows of earlier modules and of this one alike, since Find returns the first
      // match and a second row of that name could never be reached.
      const auto same = std::find_if(rows_.begin(), rows_.end(), [&](const auto& other) {
        return CallName(other) == CallName(row);
      });
      if (same != rows_.end())
        throw HostError(CallName(row) + " is in more than one table of " + named_modules_);
      rows_.push_back(row);
      row_modules_.push_back(path);
    }
  }
  // Needs rows_ and row_modules_ complete, because an API's rows may be spread over several
  // modules.
  Describe(describe);
  for (const KIVO::APITableEntry& row : rows_) {
    // Null when the API or the method is undescribed. A description without "read_only" reads as
    // JSON null, which asBool turns into false, so both cases count as able to change the device.
    const Json::Value* described = MethodDescription(row.api, row.method);
    row_reads_only_.push_back(described != nullptr && (*described)["read_only"].asBool());
  }
}

// Settles one description per API: a file given for it wins, and only without one is the file
// beside the module tried. Files given are read before any row is looked at, so an unreadable one
// throws out of the constructor.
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
    // An API is handled at its first row only; the module of that row decides where to look beside
    // it and is the one named in warnings.
    if (std::find(apis.begin(), apis.end(), row.api) != apis.end()) continue;
    apis.emplace_back(row.api);
    const std::string& module = row_modules_[i];
    const auto found = given.find(row.api);
    if (found != given.end()) {
      descriptions_.push_back(Trimmed(found->second.second, found->second.first, module));
      // Whatever is still in given after the loop belongs to no served API and is warned of below.
      given.erase(found);
      continue;
    }
    const std::string beside = DescriptionBeside(module, row.api);
    if (!std::filesystem::exists(beside)) continue;
    // Nobody asked for this file by name, so failing to read it costs a warning and not the whole
    // catalog.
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

// Works on a copy with its methods emptied and refilled from doc, which stays whole for both
// comparisons. With rows get and set and a description of get and list, the result holds get, and
// the warnings name set as undescribed and list as not served.
Json::Value Catalog::Trimmed(const Json::Value& doc, const std::string& file,
                             const std::string& module_path) {
  const std::string api = doc["api"].asString();
  Json::Value trimmed = doc;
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
    // The pointer leads into descriptions_ and lives as long as the catalog's entry does; find
    // gives nullptr for a method the description lacks.
    if (doc["api"] == api) return doc["methods"].find(method.data(), method.data() + method.size());
  }
  return nullptr;
}

bool Catalog::ReadsOnly(const KIVO::APITableEntry& row) const {
  // The index is worked out from the row's address, so row must be an element of rows_ itself,
  // such as Find returns, and not a copy of one.
  return row_reads_only_.at(static_cast<std::size_t>(&row - rows_.data()));
}

std::vector<std::string> Catalog::Paths() const {
  std::vector<std::string> paths;
  paths.reserve(modules_.size());
  for (const auto& module : modules_) paths.push_back(module->Path());
  return paths;
}

const std::string& Catalog::ModuleOf(const KIVO::APITableEntry& row) const {
  // Same address arithmetic as ReadsOnly, with the same demand on row.
  return row_modules_.at(static_cast<std::size_t>(&row - rows_.data()));
}

const KIVO::APITableEntry& Catalog::Find(const std::string& api, const std::string& method) const {
  // Tells an unknown API from a known API without that method, so that the error can list the APIs
  // in the first case and the API's methods in the second.
  bool api_found = false;
  for (const KIVO::APITableEntry& row : rows_) {
    if (api != row.api) continue;
    api_found = true;
    if (method == row.method) return row;
  }
  if (!api_found) {
    std::vector<std::string> apis;
    for (const KIVO::APITableEntry& row : rows_) {
      // An API has a row for each method, so its name is listed once, at its first row.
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

}  // namespace host

#include "description.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host.h"
#include "sim/json.h"

namespace host {

std::string DescriptionBeside(const std::string& module_path, const std::string& api) {
  std::filesystem::path folder = std::filesystem::path(module_path).parent_path();
  if (folder.empty()) folder = ".";
  return (folder / ".." / "share" / "webapi-ovs" / (api + ".json")).lexically_normal().string();
}

Json::Value ReadDescription(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (!file || !(text << file.rdbuf())) throw HostError("cannot read description " + path);
  Json::Value doc;
  try {
    doc = sim::json::Parse(text.str(), sim::json::Writer::kClient);
  } catch (const std::invalid_argument& e) {
    throw HostError("description " + path + " is not valid JSON: " + e.what());
  }
  if (!doc.isObject() || !doc["api"].isString() || !doc["methods"].isObject())
    throw HostError("description " + path + " needs \"api\", a string, and \"methods\", an object");
  for (const std::string& method : doc["methods"].getMemberNames()) {
    if (!doc["methods"][method].isObject())
      throw HostError("description " + path + ": method " + sim::json::Quote(method) +
                      " is not an object");
  }
  return doc;
}

}  // namespace host

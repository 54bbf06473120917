#include "describe.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>
#include <vector>

#include "sim/json.h"

namespace host {
namespace {

std::string Quoted(const std::string& text) { return sim::json::Quote(text); }

// The type of a parameter's schema as one word: the first type it names, itself or in its
// first alternative.
std::string TypeName(const Json::Value& schema) {
  const Json::Value& type = schema["type"];
  if (type.isString()) {
    std::string name = type.asString();
    if (!name.empty())
      name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
  }
  for (const char* alternatives : {"anyOf", "oneOf"}) {
    if (schema[alternatives].isArray() && !schema[alternatives].empty())
      return TypeName(schema[alternatives][0]);
  }
  return "Any";
}

// {"NAME":"Type",...}, the required parameters first.
std::string Signature(const Json::Value* described) {
  if (described == nullptr) return "{}";
  const Json::Value& params = (*described)["params"];
  std::vector<std::string> names;
  for (const Json::Value& name : params["required"]) names.push_back(name.asString());
  for (const std::string& name : params["properties"].getMemberNames()) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string out = "{";
  for (const std::string& name : names) {
    out += (out.size() > 1 ? "," : "") + Quoted(name) + ":" +
           Quoted(TypeName(params["properties"][name]));
  }
  return out + "}";
}

bool Required(const Json::Value& params, const std::string& name) {
  for (const Json::Value& required : params["required"]) {
    if (required == name) return true;
  }
  return false;
}

void MethodLine(std::ostringstream& out, const KIVO::APITableEntry& row,
                const Json::Value* described) {
  out << "\t" << Quoted(row.method) << ":" << Signature(described);
  if (described == nullptr) {
    out << "  (not described)\n";
    return;
  }
  out << "  " << (*described)["summary"].asString() << "\n";
  const Json::Value& errors = (*described)["errors"];
  if (!errors.empty()) {
    out << "\t\terrors:";
    for (const std::string& code : errors.getMemberNames()) out << " " << code;
    out << "\n";
  }
}

void MethodInFull(std::ostringstream& out, const KIVO::APITableEntry& row,
                  const Json::Value& described) {
  out << row.api << "." << row.method << ": " << described["summary"].asString() << "\n\n"
      << described["description"].asString() << "\n\nparameters:\n";
  const Json::Value& params = described["params"];
  if (params["properties"].empty()) out << "  none\n";
  for (const std::string& name : params["properties"].getMemberNames()) {
    const Json::Value& param = params["properties"][name];
    out << "  " << name << " (" << TypeName(param) << ", "
        << (Required(params, name) ? "required" : "optional") << ")";
    if (param["description"].isString()) out << ": " << param["description"].asString();
    out << "\n";
  }
  out << "success data: " << sim::json::Compact(described["result"]) << "\n";
  const Json::Value& errors = described["errors"];
  out << "errors:" << (errors.empty() ? " none" : "") << "\n";
  for (const std::string& code : errors.getMemberNames()) {
    out << "  " << code << ": " << errors[code]["meaning"].asString() << "\n"
        << "    data: " << sim::json::Compact(errors[code]["data"]) << "\n";
  }
  out << "examples:\n";
  for (const Json::Value& example : described["examples"]) {
    out << "  " << example["name"].asString() << ":\n    webapi-host call " << row.api << " "
        << row.method;
    if (example.isMember("params") && !example["params"].empty())
      out << " '" << sim::json::Compact(example["params"]) << "'";
    out << "\n    " << RenderReply(example["reply"]) << "\n";
  }
}

}  // namespace

std::string DescribeText(const Catalog& catalog, const std::string& api,
                         const std::string& method) {
  std::ostringstream out;
  if (!method.empty()) {
    const KIVO::APITableEntry& row = catalog.Find(api, method);
    const Json::Value* described = catalog.MethodDescription(api, method);
    if (described == nullptr) {
      out << api << "." << method << ": not described (its module has no description)\n";
    } else {
      MethodInFull(out, row, *described);
    }
    return out.str();
  }
  bool found = api.empty();
  const Json::Value listing = Listing(catalog);
  for (const Json::Value& listed : listing["apis"]) {
    const std::string name = listed["api"].asString();
    if (!api.empty() && name != api) continue;
    found = true;
    const Json::Value* doc = nullptr;
    for (const Json::Value& candidate : catalog.Descriptions()) {
      if (candidate["api"] == name) doc = &candidate;
    }
    out << "'" << name << "'";
    if (doc != nullptr && (*doc)["summary"].isString()) out << "  " << (*doc)["summary"].asString();
    out << "\n";
    for (const KIVO::APITableEntry& row : catalog.Rows()) {
      if (name == row.api) MethodLine(out, row, catalog.MethodDescription(row.api, row.method));
    }
  }
  if (!found) catalog.Find(api, "");  // throws, naming the API missing
  return out.str();
}

}  // namespace host

#include "host.h"

#include <dlfcn.h>
#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <memory>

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

}  // namespace

Module::Module(const std::string& path) : path_(path), handle_(dlopen(path.c_str(), RTLD_NOW)) {
  if (handle_ == nullptr) throw HostError(std::string("cannot load module: ") + dlerror());
  auto* get_table = reinterpret_cast<GetAPITableFunction>(dlsym(handle_, "GetAPITable"));
  if (get_table == nullptr) {
    dlclose(handle_);
    throw HostError("module " + path + " exports no GetAPITable");
  }
  for (const KIVO::APITableEntry* row = get_table(); row != nullptr && row->api != nullptr; ++row) {
    rows_.push_back(*row);
  }
}

Module::~Module() { dlclose(handle_); }

const KIVO::APITableEntry& Module::Find(const std::string& api, const std::string& method) const {
  bool api_found = false;
  for (const KIVO::APITableEntry& row : rows_) {
    if (api != row.api) continue;
    api_found = true;
    if (row.method != nullptr && method == row.method) return row;
  }
  if (!api_found) throw HostError("no API \"" + api + "\" in module " + path_);
  throw HostError("API \"" + api + "\" has no method \"" + method + "\" in module " + path_);
}

Json::Value Invoke(const KIVO::APITableEntry& row, const Json::Value& params) {
  KIVO::APIRequest request(params);
  KIVO::APIResponse response;
  try {
    row.handler(&request, &response);
  } catch (const std::exception& e) {
    throw HostError(std::string("exception out of ") + row.api + "." + row.method + ": " +
                    e.what());
  } catch (...) {
    throw HostError(std::string("unknown exception out of ") + row.api + "." + row.method);
  }
  if (response.Answers() != 1) {
    throw HostError(std::string(row.api) + "." + row.method + " answered " +
                    std::to_string(response.Answers()) + " times instead of once");
  }
  return response.Reply();
}

Json::Value ParseParams(const std::string& text) {
  Json::Value params;
  std::string errors;
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &params, &errors);
  } catch (const Json::Exception& e) {  // nesting deeper than the reader's stack limit
    errors = e.what();
  }
  if (!parsed) {
    std::replace(errors.begin(), errors.end(), '\n', ' ');
    throw HostError("PARAMS_JSON is not valid JSON: " +
                    errors.substr(0, errors.find_last_not_of(' ') + 1));
  }
  if (!params.isObject()) throw HostError("PARAMS_JSON must be a JSON object");
  return params;
}

std::string RenderReply(const Json::Value& reply) {
  if (reply["success"].asBool())
    return R"({"success": true, "data": )" + Rendered(reply["data"]) + "}";
  const Json::Value& error = reply["error"];
  return R"({"success": false, "error": {"code": )" + Scalar(error["code"]) + R"(, "data": )" +
         Rendered(error["data"]) + "}}";
}

}  // namespace host

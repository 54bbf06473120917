/*
 * Loads an API's description and refuses it at once when its form is not what the host reads
 * later. ReadDescription gets the text from ReadText under a size limit, parses it, checks the two
 * members every description needs and gives each method to FormCheck. The failures raised here are
 * HostErrors with the file's path, and those of a method's form add the dotted path of the member.
 * Optional members may be absent, but not present with the wrong type.
 */
#include "description.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "host_error.h"
#include "sim/json.h"

namespace host {
namespace {

// The members of a method that the host reads, each checked for the type it reads it as, with
// the path to it for the message: "methods.set.errors.4300.meaning".
// at, then member: "methods.set" and "errors" make "methods.set.errors".
std::string Member(const std::string& at, const std::string& member) {
  std::string path = at;
  path += '.';
  path += member;
  return path;
}

// Stops at the first fault, so a message names one member. Each check of a container comes before
// the look inside it, because jsoncpp throws an error of its own when a string or number is asked
// for a member.
class FormCheck {
 public:
  explicit FormCheck(const std::string& path) : path_(path) {}

  void Method(const Json::Value& method, const std::string& at) const {
    Expect(method.isObject(), at, "an object");
    for (const char* text : {"summary", "description"})
      Optional(method, at, text, IsString, "a string");
    Optional(method, at, "read_only", IsBoolean, "a boolean");
    Optional(method, at, "params", IsObject, "an object");
    if (method.isMember("params")) Params(method["params"], Member(at, "params"));
    Optional(method, at, "errors", IsObject, "an object");
    if (method.isMember("errors")) Errors(method["errors"], Member(at, "errors"));
    Optional(method, at, "examples", IsArray, "an array");
    // The path of an example ends in its index, counted from 0: "methods.set.examples.0".
    for (Json::ArrayIndex i = 0; method.isMember("examples") && i < method["examples"].size(); ++i)
      Example(method["examples"][i], Member(Member(at, "examples"), std::to_string(i)));
  }

 private:
  static bool IsString(const Json::Value& value) { return value.isString(); }
  static bool IsObject(const Json::Value& value) { return value.isObject(); }
  static bool IsArray(const Json::Value& value) { return value.isArray(); }
  static bool IsBoolean(const Json::Value& value) { return value.isBool(); }

  void Expect(bool holds, const std::string& at, const char* type) const {
    if (!holds) throw HostError("description " + path_ + ": " + at + " must be " + type);
  }

  void Optional(const Json::Value& object, const std::string& at, const char* name,
                bool (*holds)(const Json::Value&), const char* type) const {
    // isMember holds for an explicit null too, so "summary": null is refused where a missing
    // summary passes.
    if (object.isMember(name)) Expect(holds(object[name]), Member(at, name), type);
  }

  void Params(const Json::Value& params, const std::string& at) const {
    Optional(params, at, "properties", IsObject, "an object");
    // get puts an empty object in place of missing properties, so the loop simply does not run.
    for (const std::string& name : params.get("properties", Json::objectValue).getMemberNames()) {
      const std::string property = Member(Member(at, "properties"), name);
      Expect(params["properties"][name].isObject(), property, "an object");
      Optional(params["properties"][name], property, "description", IsString, "a string");
    }
    Optional(params, at, "required", IsArray, "an array");
    for (const Json::Value& name : params.get("required", Json::arrayValue))
      Expect(name.isString(), Member(at, "required"), "an array of strings");
  }

  void Errors(const Json::Value& errors, const std::string& at) const {
    for (const std::string& code : errors.getMemberNames()) {
      const std::string error = Member(at, code);
      // Nine digits keep a code within a 32-bit int: 999999999 fits, while a number of ten digits
      // may not. An empty key, a sign or a letter is refused as well.
      const bool decimal = !code.empty() && code.size() <= 9 &&
                           code.find_first_not_of("0123456789") == std::string::npos;
      Expect(decimal, error, "keyed by an error code in decimal");
      Expect(errors[code].isObject(), error, "an object");
      Optional(errors[code], error, "meaning", IsString, "a string");
    }
  }

  void Example(const Json::Value& example, const std::string& at) const {
    Expect(example.isObject(), at, "an object");
    Optional(example, at, "name", IsString, "a string");
    Optional(example, at, "params", IsObject, "an object");
    Optional(example, at, "reply", IsObject, "an object");
    if (!example.isMember("reply")) return;
    const Json::Value& reply = example["reply"];
    Optional(reply, Member(at, "reply"), "success", IsBoolean, "a boolean");
    Optional(reply, Member(at, "reply"), "error", IsObject, "an object");
  }

  // Refers to the caller's string, which must outlive the check.
  const std::string& path_;
};

// The file's text, refused past kMaxDescriptionBytes before it is read.
std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  struct stat info {};
  if (!file || stat(path.c_str(), &info) != 0)
    throw HostError("cannot read description " + path + ": " + std::strerror(errno));
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxDescriptionBytes) {
    throw HostError("description " + path + " is over " + std::to_string(kMaxDescriptionBytes) +
                    " bytes");
  }
  std::ostringstream text;
  // Inserting a stream buffer that yields no characters sets the fail bit, so an empty file is
  // refused here and never reaches the parser.
  if (!(text << file.rdbuf())) throw HostError("cannot read description " + path);
  // Counted again after the read, since the file may have grown after stat, and some files, such
  // as pipes, report a size of 0.
  if (text.tellp() > static_cast<std::streamoff>(kMaxDescriptionBytes)) {
    throw HostError("description " + path + " is over " + std::to_string(kMaxDescriptionBytes) +
                    " bytes");
  }
  return text.str();
}

}  // namespace

std::string DescriptionBeside(const std::string& module_path, const std::string& api) {
  // For API A, /usr/lib/m.so gives /usr/share/webapi-ovs/A.json. A bare m.so has no parent path;
  // "." stands in for it and the result is ../share/webapi-ovs/A.json. The ".." is resolved in the
  // text alone, without following links.
  std::filesystem::path folder = std::filesystem::path(module_path).parent_path();
  if (folder.empty()) folder = ".";
  return (folder / ".." / "share" / "webapi-ovs" / (api + ".json")).lexically_normal().string();
}

Json::Value ReadDescription(const std::string& path) {
  Json::Value doc;
  try {
    doc = sim::json::Parse(ReadText(path), sim::json::Writer::kClient);
  } catch (const std::invalid_argument& e) {
    throw HostError("description " + path + " is not valid JSON: " + e.what());
  }
  // isObject is tested first, as the member lookups after it need an object.
  if (!doc.isObject() || !doc["api"].isString() || !doc["methods"].isObject())
    throw HostError("description " + path + " needs \"api\", a string, and \"methods\", an object");
  const FormCheck check(path);
  for (const std::string& method : doc["methods"].getMemberNames())
    check.Method(doc["methods"][method], "methods." + method);
  return doc;
}

}  // namespace host

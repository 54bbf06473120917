/*
 * Turns a JSON Schema into readable text by recursion. SchemaSketch first asks SchemaText for the
 * whole schema on one line and breaks it up only when that is too wide, one level at a time, so
 * nested parts that fit stay on one line. Both go through MemberTexts, which is handed the
 * function that tells a member's schema, so the two forms name members alike.
 */
#include "schema_sketch.h"

#include <functional>
#include <vector>

#include "shell_words.h"
#include "sim/json.h"

namespace host {
namespace {

constexpr std::size_t kWidth = 80;

// How a part of a schema (an alternative, a member) is told: on one line, or as a sketch.
using Tell = std::function<std::string(const Json::Value& schema)>;

// A filled oneOf wins over anyOf, and an empty list is passed over as if absent. The result points
// into schema.
const Json::Value* Alternatives(const Json::Value& schema) {
  for (const char* kind : {"oneOf", "anyOf"}) {
    if (schema[kind].isArray() && !schema[kind].empty()) return &schema[kind];
  }
  return nullptr;
}

// Properties without a type count as an object's. A type list does not: ["object", "null"] is told
// as object | null, without members.
bool HasMembers(const Json::Value& schema) {
  return schema["properties"].isObject() && (schema["type"].isNull() || schema["type"] == "object");
}

std::vector<std::string> MemberTexts(const Json::Value& schema, const Tell& tell) {
  std::vector<std::string> members;
  for (const std::string& name : schema["properties"].getMemberNames()) {
    members.push_back(Printable(name) + (IsRequired(schema, name) ? "" : "?") + ": " +
                      tell(schema["properties"][name]));
  }
  return members;
}

std::string Joined(const std::vector<std::string>& parts, const std::string& between) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : between) + part;
  return out;
}

std::string TypeText(const std::string& type, const Json::Value& schema) {
  if (type == "array")
    return schema.isMember("items") ? "array of " + SchemaText(schema["items"]) : "array";
  if (type == "object" && HasMembers(schema))
    return "{" + Joined(MemberTexts(schema, SchemaText), ", ") + "}";
  return Printable(type);
}

}  // namespace

bool IsRequired(const Json::Value& object, const std::string& name) {
  // With no "required" list the loop has nothing to visit, and every member counts as optional.
  for (const Json::Value& required : object["required"]) {
    if (required == name) return true;
  }
  return false;
}

std::string SchemaText(const Json::Value& schema) {
  if (schema.isBool()) return schema.asBool() ? "any" : "nothing";
  if (!schema.isObject()) return "any";
  // The first match wins, so a const, an enum or alternatives are told in place of the type:
  // {"type": "string", "const": "a"} gives "a", quotes included.
  if (schema.isMember("const")) return Printable(sim::json::Compact(schema["const"]));
  if (schema["enum"].isArray()) {
    std::vector<std::string> values;
    for (const Json::Value& value : schema["enum"]) values.push_back(sim::json::Compact(value));
    return Printable(Joined(values, " | "));
  }
  if (const Json::Value* alternatives = Alternatives(schema)) {
    std::vector<std::string> texts;
    for (const Json::Value& alternative : *alternatives) texts.push_back(SchemaText(alternative));
    return Joined(texts, " | ");
  }
  const Json::Value& type = schema["type"];
  if (type.isString()) return TypeText(type.asString(), schema);
  if (type.isArray() && !type.empty()) {
    std::vector<std::string> texts;
    for (const Json::Value& one : type) texts.push_back(TypeText(one.asString(), schema));
    return Joined(texts, " | ");
  }
  return HasMembers(schema) ? TypeText("object", schema) : "any";
}

std::string SchemaSketch(const Json::Value& schema, std::size_t indent) {
  std::string line = SchemaText(schema);
  if (indent + line.size() <= kWidth) return line;
  const std::string inner(indent + 2, ' ');
  const Tell deeper = [&](const Json::Value& part) { return SchemaSketch(part, indent + 2); };
  if (const Json::Value* alternatives = Alternatives(schema)) {
    std::string out = "one of";
    for (const Json::Value& alternative : *alternatives) out += "\n" + inner + deeper(alternative);
    return out;
  }
  if (HasMembers(schema)) {
    return "{\n" + inner + Joined(MemberTexts(schema, deeper), ",\n" + inner) + "\n" +
           std::string(indent, ' ') + "}";
  }
  // The prefix "array of " takes nine columns, so the items are laid out from there: at indent 0,
  // broken-up members start at column 11 and their closing brace at 9.
  if (schema["type"] == "array" && schema.isMember("items"))
    return "array of " + SchemaSketch(schema["items"], indent + 9);
  // A long enum or type list has no parts to break at, so it stays on one wide line.
  return line;
}

}  // namespace host

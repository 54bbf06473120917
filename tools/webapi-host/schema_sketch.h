// A JSON Schema told for a reader, in the console's words: `boolean`, `array of {ifname:
// string, mode: string}`, `"CREATE" | "DELETE"`, a `?` after an optional member.
#pragma once

#include <json/value.h>

#include <string>

namespace host {

// Whether an object's schema requires its member name.
bool IsRequired(const Json::Value& object, const std::string& name);

// On one line.
std::string SchemaText(const Json::Value& schema);

// On one line when it fits in the terminal's 80 columns from column indent; else each
// alternative and each object's member on a line of its own, indented beneath it. The first
// line has no indent.
std::string SchemaSketch(const Json::Value& schema, std::size_t indent);

}  // namespace host

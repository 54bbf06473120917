// The descriptions of the web APIs served: one JSON document per API, found beside the module
// that serves it (../share/webapi-ovs/API.json from the module file) or given by name.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

namespace host {

// Where the description of api lies for the module at module_path.
std::string DescriptionBeside(const std::string& module_path, const std::string& api);

// The largest description file read.
constexpr std::size_t kMaxDescriptionBytes = std::size_t{4} << 20;

// The description in the file at path; throws HostError naming the file, and the member at fault,
// when it cannot be read, is over kMaxDescriptionBytes or is not one ({"api": API, "methods":
// {METHOD: {...}, ...}, ...}, each member the host reads of a method of the type it reads it as).
Json::Value ReadDescription(const std::string& path);

}  // namespace host

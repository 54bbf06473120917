// The descriptions of the web APIs served: one JSON document per API, found beside the module
// that serves it (../share/webapi-ovs/API.json from the module file) or given by name.
#pragma once

#include <json/value.h>

#include <string>

namespace host {

// Where the description of api lies for the module at module_path.
std::string DescriptionBeside(const std::string& module_path, const std::string& api);

// The description in the file at path; throws HostError when it cannot be read or is not one
// ({"api": API, "methods": {METHOD: {...}, ...}, ...}).
Json::Value ReadDescription(const std::string& path);

}  // namespace host

// webapi-host describe: the APIs served as a person reads them at a terminal, or as JSON.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "catalog.h"

namespace host {

// Every API (api empty), one API, or one method of it (method not empty): a line per API
// and per method, each method with its parameters and their types and the codes of its
// errors, then the faults that --fault takes; a method alone in full, with the shapes of its
// parameters and replies and its examples as shell commands to run. The commands call the host
// with options (the modules and descriptions given to describe), each on a new device of its
// own. Everything printed is free of control characters and every argument shell-quoted.
// Throws HostError for an API or method not served.
std::string DescribeText(const Catalog& catalog, const std::string& api, const std::string& method,
                         const std::vector<std::string>& options);

// The same as JSON: {"apis": [DESCRIPTION...]}, one API's description, or one method's
// with "api" and "method" beside its own members ({"api", "method"} alone when it has none).
Json::Value DescribeJson(const Catalog& catalog, const std::string& api, const std::string& method);

}  // namespace host

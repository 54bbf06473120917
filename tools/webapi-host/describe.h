// webapi-host describe: the APIs served as a person reads them at a terminal.
#pragma once

#include <string>

#include "host.h"

namespace host {

// Every API (api empty), one API, or one method of it (method not empty): a line per API
// and per method, each method with its parameters and their types and the codes of its
// errors; a method alone in full, with its schemas and examples as calls to run. Throws
// HostError for an API or method not served.
std::string DescribeText(const Catalog& catalog, const std::string& api, const std::string& method);

}  // namespace host

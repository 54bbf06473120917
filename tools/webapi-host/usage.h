// webapi-host --help: the commands, their options, what serve answers, the exit statuses.
#pragma once

#include <string>

namespace host {

std::string Usage();

}  // namespace host

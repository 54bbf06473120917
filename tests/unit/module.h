// Calls into the module linked with the unit tests, through its own table.
#pragma once

#include "ovs_test.h"

namespace ovs_test {

inline KIVO::APIResponse Call(const std::string& method,
                              const Json::Value& params = Json::Value(Json::objectValue)) {
  return Call(GetAPITable(), method, params);
}

}  // namespace ovs_test

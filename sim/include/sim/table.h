// How the stand-in host finds what it calls in a module's table.
#pragma once

#include <string>

#include "platform/webapi.h"

namespace sim {

// The row of table for api and method, among the rows before the all-zero row; null when there
// is none.
inline const KIVO::APITableEntry* FindRow(const KIVO::APITableEntry* table, const std::string& api,
                                          const std::string& method) {
  for (const KIVO::APITableEntry* row = table; row->api != nullptr; ++row) {
    if (api == row->api && row->method != nullptr && method == row->method) return row;
  }
  return nullptr;
}

}  // namespace sim

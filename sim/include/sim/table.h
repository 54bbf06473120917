// Reading a module's API table and calling its rows, for what loads or links a module: the
// development host, the tests, the benchmarks and the fuzzers.
#pragma once

#include <dlfcn.h>
#include <json/value.h>
#include <link.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "platform/webapi.h"
#include "sim/device.h"

namespace sim {

// The end of the exported object that holds address (a module's gTable), as the dynamic linker
// knows the object's size; null when address lies in no object it knows.
inline const char* ObjectEnd(const void* address) {
  Dl_info info{};
  void* entry = nullptr;
  if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr ||
      info.dli_saddr == nullptr) {
    return nullptr;
  }
  return static_cast<const char*>(info.dli_saddr) + static_cast<const ElfW(Sym)*>(entry)->st_size;
}

// How many rows of the table at first come before its all-zero row, reading only rows that lie
// wholly before end; std::nullopt when none of those is the all-zero row, so that a table
// without its end is refused rather than read past it.
inline std::optional<std::size_t> CountRows(const KIVO::APITableEntry* first, const char* end) {
  std::size_t count = 0;
  for (const KIVO::APITableEntry* row = first; reinterpret_cast<const char*>(row + 1) <= end;
       ++row, ++count) {
    if (row->api == nullptr) return count;
  }
  return std::nullopt;
}

// The row for api and method among the rows before the all-zero row of the table at first,
// read within the exported object that holds it; null when there is none.
inline const KIVO::APITableEntry* FindRow(const KIVO::APITableEntry* first, const std::string& api,
                                          const std::string& method) {
  const std::optional<std::size_t> count = CountRows(first, ObjectEnd(first));
  for (std::size_t i = 0; count && i < *count; ++i) {
    const KIVO::APITableEntry& row = first[i];
    if (api == row.api && row.method != nullptr && method == row.method) return &row;
  }
  return nullptr;
}

// Calls a module's entry function (a row's handler) as the host does: on a request of params,
// answering into response, in a call scope, so that the call sees one state throughout (a
// scope the caller holds open, such as a recording one, takes the call in). An exception out of
// the module passes on unchanged.
inline void CallEntry(KIVO::APIHandler entry, Json::Value params, KIVO::APIResponse* response) {
  KIVO::APIRequest request(std::move(params));
  const CallScope scope;
  entry(&request, response);
}

}  // namespace sim

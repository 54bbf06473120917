#include "module.h"

#include <dlfcn.h>

#include <cstddef>
#include <exception>
#include <optional>

#include "host_error.h"
#include "sim/table.h"

namespace host {
namespace {

// What GetAPITable returns; whatever it throws becomes a HostError that names the module.
const KIVO::APITableEntry* CallGetApiTable(GetAPITableFunction get_table, const std::string& path) {
  try {
    return get_table();
  } catch (const std::exception& e) {
    throw HostError("module " + path + ": GetAPITable threw: " + e.what());
  } catch (...) {
    throw HostError("module " + path + ": GetAPITable threw something that is not an exception");
  }
}

// The rows of the table from GetAPITable up to its all-zero row. The table must lie in the
// module's gTable, whose size bounds the rows read: a table without that row is refused, not
// read past its end.
std::vector<KIVO::APITableEntry> TableRows(void* handle, const std::string& path) {
  auto* get_table = reinterpret_cast<GetAPITableFunction>(dlsym(handle, "GetAPITable"));
  if (get_table == nullptr) throw HostError("module " + path + " exports no GetAPITable");
  const auto* begin = static_cast<const char*>(dlsym(handle, "gTable"));
  const char* end = begin == nullptr ? nullptr : sim::ObjectEnd(begin);
  if (end == nullptr) throw HostError("module " + path + " exports no gTable");
  const KIVO::APITableEntry* first = CallGetApiTable(get_table, path);
  const auto* at = reinterpret_cast<const char*>(first);
  if (at < begin || at >= end) {
    throw HostError("module " + path + ": the table from GetAPITable is not within gTable");
  }
  const std::optional<std::size_t> count = sim::CountRows(first, end);
  if (!count) {
    throw HostError("module " + path + ": gTable has no all-zero row within its " +
                    std::to_string(end - begin) + " bytes");
  }
  return {first, first + *count};
}

}  // namespace

Module::Module(const std::string& path) : path_(path), handle_(dlopen(path.c_str(), RTLD_NOW)) {
  if (handle_ == nullptr) throw HostError(std::string("cannot load module: ") + dlerror());
  try {
    rows_ = TableRows(handle_, path);
  } catch (...) {
    dlclose(handle_);
    throw;
  }
}

Module::~Module() { dlclose(handle_); }

std::string CallName(const KIVO::APITableEntry& row) {
  return std::string(row.api) + "." + row.method;
}

}  // namespace host

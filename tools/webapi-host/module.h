// A module loaded as the device's web API host loads it, and the rows of its table. The table is
// read only within the module's gTable: the table from GetAPITable must begin inside gTable and
// end at an all-zero row before gTable's end, or the module is refused; nothing past gTable is
// ever read.
#pragma once

#include <string>
#include <vector>

#include "platform/webapi.h"

namespace host {

class Module {
 public:
  // dlopen with every symbol bound at once, so that an unresolved symbol fails the load.
  // Throws HostError when the module does not load or its table is not within its bounds.
  explicit Module(const std::string& path);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::string& Path() const { return path_; }
  // The rows before the all-zero row.
  const std::vector<KIVO::APITableEntry>& Rows() const { return rows_; }

 private:
  std::string path_;
  void* handle_;
  std::vector<KIVO::APITableEntry> rows_;
};

// "API.METHOD": the name of row, a row of a module's table, in messages.
std::string CallName(const KIVO::APITableEntry& row);

}  // namespace host

// Reads what a shared object's dynamic section and dynamic symbol table say, for ELF files of
// either class and byte order, so the same test reads an x86-64 or a PowerPC build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace elf {

struct Symbol {
  std::string name;
  bool defined;
  unsigned type;     // STT_*
  unsigned binding;  // STB_*
  std::uint64_t size;
  bool writable;        // lies in a section that is written at run time
  std::string section;  // the name of the section it lies in; empty when undefined
};

struct DynamicInfo {
  std::vector<Symbol> symbols;
  std::vector<std::string> needed;
  unsigned machine;                         // EM_*
  std::vector<std::string> rpath, runpath;  // the DT_RPATH and DT_RUNPATH entries
};

// Throws std::runtime_error when the file is not an ELF shared object it can read.
DynamicInfo ReadDynamic(const std::string& path);

}  // namespace elf

// The module built against a device SDK, installed, against the module of the stand-in build,
// installed: what the dynamic linker and the host see of the two must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "elf_file.h"

namespace {

const elf::DynamicInfo& StandInModule() {
  static const elf::DynamicInfo info = elf::ReadDynamic(OVS_STAND_IN_MODULE);
  return info;
}

const elf::DynamicInfo& SdkModule() {
  static const elf::DynamicInfo info = elf::ReadDynamic(OVS_SDK_MODULE);
  return info;
}

// Everything the dynamic symbol table says of a symbol, one line a symbol, in name order.
std::vector<std::string> SymbolLines(const elf::DynamicInfo& module) {
  std::vector<std::string> lines;
  for (const elf::Symbol& symbol : module.symbols) {
    lines.push_back(symbol.name +
                    (symbol.defined ? " defined in " + symbol.section : " undefined") + " type " +
                    std::to_string(symbol.type) + " binding " + std::to_string(symbol.binding) +
                    " size " + std::to_string(symbol.size));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

const elf::Symbol* Find(const elf::DynamicInfo& module, const std::string& name) {
  const auto at = std::find_if(module.symbols.begin(), module.symbols.end(),
                               [&](const elf::Symbol& symbol) { return symbol.name == name; });
  return at == module.symbols.end() ? nullptr : &*at;
}

TEST(SdkModuleTest, IsBuiltForTheSameMachine) {
  EXPECT_EQ(SdkModule().machine, StandInModule().machine);
}

TEST(SdkModuleTest, HasTheSameDynamicSymbols) {
  EXPECT_FALSE(SymbolLines(StandInModule()).empty());
  EXPECT_EQ(SymbolLines(SdkModule()), SymbolLines(StandInModule()));
}

TEST(SdkModuleTest, NeedsTheSameLibrariesInTheSameOrder) {
  EXPECT_NE(std::find(SdkModule().needed.begin(), SdkModule().needed.end(), "libkivoovs.so"),
            SdkModule().needed.end());
  EXPECT_EQ(SdkModule().needed, StandInModule().needed);
}

TEST(SdkModuleTest, CarriesNoRpathOrRunpath) {
  for (const elf::DynamicInfo* module : {&SdkModule(), &StandInModule()}) {
    EXPECT_EQ(module->rpath, std::vector<std::string>{});
    EXPECT_EQ(module->runpath, std::vector<std::string>{});
  }
}

TEST(SdkModuleTest, KeepsTheTableInTheSameSection) {
  const elf::Symbol* sdk = Find(SdkModule(), "gTable");
  const elf::Symbol* stand_in = Find(StandInModule(), "gTable");
  ASSERT_NE(sdk, nullptr);
  ASSERT_NE(stand_in, nullptr);
  EXPECT_FALSE(stand_in->section.empty());
  EXPECT_EQ(sdk->section, stand_in->section);
}

}  // namespace

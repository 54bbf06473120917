// What the built module shows the dynamic linker: exactly its six symbols, and the platform
// libraries it needs.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "elf_file.h"

namespace {

// The file is read on the first call and the result is shared by the tests. If reading throws, the
// static stays uninitialised and the next call tries again.
const elf::DynamicInfo& Module() {
  static const elf::DynamicInfo info = elf::ReadDynamic(OVS_MODULE_PATH);
  return info;
}

std::map<std::string, elf::Symbol> DefinedSymbols() {
  std::map<std::string, elf::Symbol> defined;
  for (const elf::Symbol& symbol : Module().symbols) {
    // Local symbols are left out because other modules cannot bind to them; weak ones count as
    // defined, like global ones.
    if (symbol.defined && symbol.binding != STB_LOCAL) defined.emplace(symbol.name, symbol);
  }
  return defined;
}

TEST(ExportsTest, DefinesExactlyTheTableAndTheEntryFunctions) {
  std::set<std::string> names;
  for (const auto& entry : DefinedSymbols()) names.insert(entry.first);
  // Sets are compared whole, so an extra visible symbol fails as surely as a missing one. The
  // mangled names encode the parameter types, so changing an entry function's signature fails here
  // too.
  EXPECT_EQ(names, (std::set<std::string>{"GetAPITable", "gTable",
                                          "_Z4ListPN4KIVO10APIRequestEPNS_11APIResponseE",
                                          "_Z3SetPN4KIVO10APIRequestEPNS_11APIResponseE",
                                          "_Z3GetPN4KIVO10APIRequestEPNS_11APIResponseE",
                                          "_Z5CheckPN4KIVO10APIRequestEPNS_11APIResponseE"}));
}

TEST(ExportsTest, TheTableIsAWritableObjectOfFiveRows) {
  const auto defined = DefinedSymbols();
  // Stops the test here when the table is missing, before at() would throw.
  ASSERT_EQ(defined.count("gTable"), 1u);
  const elf::Symbol& table = defined.at("gTable");
  EXPECT_EQ(table.type, STT_OBJECT);
  EXPECT_EQ(table.binding, STB_GLOBAL);
  EXPECT_TRUE(table.writable);
  // A row is two string pointers, a 32-bit integer and a function pointer: 16 bytes on the
  // 32-bit device, 32 with the padding of a 64-bit build.
  const std::uint64_t row = Module().machine == EM_PPC ? 16 : 32;
  // Four method rows and the null row that ends the table: 80 bytes on the 32-bit device, 160 in a
  // 64-bit build.
  EXPECT_EQ(table.size, 5 * row);
}

TEST(ExportsTest, TheAccessorAndEntryFunctionsAreFunctions) {
  for (const auto& [name, symbol] : DefinedSymbols()) {
    if (name != "gTable") {
      EXPECT_EQ(symbol.type, STT_FUNC) << name;
    }
  }
}

TEST(ExportsTest, NeedsEveryPlatformLibrary) {
  const auto& needed = Module().needed;
  for (const char* library : {"libwebapi-HXM5.so", "libkivoovs.so", "libkivonetsdk.so",
                              "libkivofeasibilitycheck.so", "libkivocore.so"}) {
    // Checks presence only, so further libraries, such as the C library, may be listed as well.
    EXPECT_NE(std::find(needed.begin(), needed.end(), library), needed.end()) << library;
  }
}

TEST(ExportsTest, LeavesThePlatformFunctionsToThePlatform) {
  std::set<std::string> undefined;
  for (const elf::Symbol& symbol : Module().symbols) {
    // An undefined symbol is one the dynamic linker must supply. A platform function linked into
    // the module would be defined there, and so missing from this set.
    if (!symbol.defined) undefined.insert(symbol.name);
  }
  for (const char* name :
       {"VANTNetOVSIfIsMaster", "VANTNetVlanGet", "VANTCSzListAlloc", "VANTCSzListGet",
        "VANTCSzListFree", "KIVOFeasibilityCheck", "_ZN4KIVO3OVS12IsOVSRunningEv"}) {
    EXPECT_EQ(undefined.count(name), 1u) << name;
  }
  // A fortified build calls __syslog_chk in place of syslog. The sum accepts either one, but not
  // both or neither.
  EXPECT_EQ(undefined.count("syslog") + undefined.count("__syslog_chk"), 1u);
}

}  // namespace

// The module loaded the way the host loads it: dlopen with every symbol bound at once, then
// the table from GetAPITable, then each row's handler.
#include <dlfcn.h>
#include <syslog.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ovs_test.h"
#include "sim/device.h"
#include "sim/faults.h"
#include "sim/table.h"

namespace ovs_test {
namespace {

// The table's rows before the all-zero row: method name and the entry function's symbol.
struct Row {
  const char* method;
  const char* symbol;
};
const Row kRows[] = {{"list", "_Z4ListPN4KIVO10APIRequestEPNS_11APIResponseE"},
                     {"set", "_Z3SetPN4KIVO10APIRequestEPNS_11APIResponseE"},
                     {"get", "_Z3GetPN4KIVO10APIRequestEPNS_11APIResponseE"},
                     {"check", "_Z5CheckPN4KIVO10APIRequestEPNS_11APIResponseE"}};

class LoadedModule : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    handle_ = dlopen(OVS_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    auto* get_table = reinterpret_cast<GetAPITableFunction>(dlsym(handle_, "GetAPITable"));
    ASSERT_NE(get_table, nullptr) << dlerror();
    table_ = get_table();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }

  void* handle_ = nullptr;
  KIVO::APITableEntry* table_ = nullptr;
};

TEST_F(LoadedModule, TableIsTheExportedArray) {
  EXPECT_EQ(static_cast<void*>(table_), dlsym(handle_, "gTable"));
  std::vector<std::string> methods;
  for (const KIVO::APITableEntry* row = table_; row->api != nullptr; ++row) {
    EXPECT_STREQ(row->api, "KIVO.Core.Network.OVS");
    EXPECT_EQ(row->flags, 1);
    methods.emplace_back(row->method);
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"list", "set", "get", "check"}));
}

TEST_F(LoadedModule, RowsAreTheEntryFunctions) {
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(reinterpret_cast<void*>(table_[row].handler), dlsym(handle_, kRows[row].symbol))
        << kRows[row].symbol;
  }
}

// The host reads a row as four fields at fixed places, one pointer's width apart: the API name,
// the 32-bit integer, the method name and the handler; a row is four pointers long. On the
// 32-bit device that is 16 bytes with the fields at 0, 4, 8 and 12. The table is read here as
// raw bytes, the way the host finds it, so that a row of another shape or a wider or narrower
// integer (on a big-endian device) shows.
class RawTable : public LoadedModule {
 protected:
  static constexpr std::size_t kWord = sizeof(void*);
  static constexpr std::size_t kRow = 4 * kWord;

  template <typename T>
  T Field(int row, int field) const {
    T value;
    std::memcpy(
        &value,
        static_cast<const unsigned char*>(dlsym(handle_, "gTable")) + row * kRow + field * kWord,
        sizeof value);
    return value;
  }
};

TEST_F(RawTable, RowsHoldTheirFieldsWhereTheHostReadsThem) {
  for (int row = 0; row < 4; ++row) {
    EXPECT_STREQ(Field<const char*>(row, 0), "KIVO.Core.Network.OVS") << row;
    EXPECT_EQ(Field<std::int32_t>(row, 1), 1) << row;
    EXPECT_STREQ(Field<const char*>(row, 2), kRows[row].method) << row;
    EXPECT_EQ(Field<void*>(row, 3), dlsym(handle_, kRows[row].symbol)) << row;
  }
}

TEST_F(RawTable, TheLastRowIsAllZero) {
  EXPECT_EQ(Field<const char*>(4, 0), nullptr);
  EXPECT_EQ(Field<std::int32_t>(4, 1), 0);
  EXPECT_EQ(Field<const char*>(4, 2), nullptr);
  EXPECT_EQ(Field<void*>(4, 3), nullptr);
}

TEST_F(LoadedModule, ASessionThroughEveryRow) {
  sim::Modify([](sim::DeviceState& d) {
    d.vlans["eth0.10"] = sim::MakeVlanRecord(10, "eth0");
    d.feasibility[{10, 2}] = {"a VLAN uses OVS"};
  });
  EXPECT_EQ(Call(table_, "get").Reply(),
            ParseJson(R"({"success":true,"data":{"enable_ovs":false}})"));
  EXPECT_EQ(Call(table_, "check").Reply(),
            ParseJson(R"({"success":true,"data":{"TYPE":"CREATE"}})"));
  EXPECT_EQ(Call(table_, "set", ParseJson(R"({"enable":true,"if_list":[
                                   {"ifname":"eth0.10","mode":"access"}]})"))
                .Reply(),
            ParseJson(R"({"success":true,"data":null})"));
  EXPECT_EQ(sim::CommittedState().registry["HXM"], (sim::Interfaces{{"eth0", "access"}}));
  EXPECT_EQ(Call(table_, "list").Reply(),
            ParseJson(R"({"success":true,"data":{"services":["HXM"]}})"));
  EXPECT_EQ(Call(table_, "check").Reply(), ParseJson(R"({"success":false,"error":{"code":4319,
                          "data":{"TYPE":"DELETE","soft":["a VLAN uses OVS"]}}})"));
  EXPECT_EQ(Call(table_, "set", ParseJson(R"({"enable":"no"})")).Reply(),
            ParseJson(R"({"success":false,"error":{"code":4302,"data":null}})"));
  ASSERT_EQ(Logs().size(), 1u);
  EXPECT_EQ(Logs()[0].priority, LOG_ERR);
  EXPECT_EQ(sim::LiveLists(), 0);
}

// A row is found by API and method among the rows before the all-zero row, which must lie
// within the table's exported object: in a table without that row none is found, rather than
// one read past the object's end.
TEST_F(LoadedModule, FindRowLooksWithinATableThatEnds) {
  EXPECT_EQ(sim::FindRow(table_, "KIVO.Core.Network.OVS", "check"), &table_[3]);
  EXPECT_EQ(sim::FindRow(table_, "KIVO.Core.Network.OVS", "none"), nullptr);
  EXPECT_EQ(sim::FindRow(table_, "KIVO.Core.Network", "get"), nullptr);
  void* unterminated = dlopen(OVS_UNTERMINATED_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(unterminated, nullptr) << dlerror();
  auto* get_table = reinterpret_cast<GetAPITableFunction>(dlsym(unterminated, "GetAPITable"));
  ASSERT_NE(get_table, nullptr) << dlerror();
  EXPECT_EQ(sim::FindRow(get_table(), "Test.Unterminated", "first"), nullptr);
  dlclose(unterminated);
}

TEST(CountRowsTest, CountsTheRowsBeforeTheAllZeroRowOnlyWhenItLiesBeforeTheEnd) {
  const KIVO::APITableEntry rows[] = {{"a", 1, "m", nullptr}, {"a", 1, "n", nullptr}, {}};
  const auto* end = reinterpret_cast<const char*>(std::end(rows));
  EXPECT_EQ(sim::CountRows(rows, end), 2u);
  EXPECT_EQ(sim::CountRows(rows, end - 1), std::nullopt);
  EXPECT_EQ(sim::CountRows(rows + 2, end), 0u);
  EXPECT_EQ(sim::CountRows(rows, nullptr), std::nullopt);
}

}  // namespace
}  // namespace ovs_test

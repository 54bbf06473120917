// The module loaded the way the host loads it: dlopen with every symbol bound at once, then
// the table from GetAPITable, then each row's handler.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "ovs_test.h"
#include "sim/device.h"

namespace ovs_test {
namespace {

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
  const char* symbols[] = {"_Z4ListPN4KIVO10APIRequestEPNS_11APIResponseE",
                           "_Z3SetPN4KIVO10APIRequestEPNS_11APIResponseE",
                           "_Z3GetPN4KIVO10APIRequestEPNS_11APIResponseE",
                           "_Z5CheckPN4KIVO10APIRequestEPNS_11APIResponseE"};
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(reinterpret_cast<void*>(table_[row].handler), dlsym(handle_, symbols[row]))
        << symbols[row];
  }
}

TEST_F(LoadedModule, ASessionThroughEveryRow) {
  sim::Modify([](sim::Device& d) {
    d.vlans["eth0.10"].record = sim::MakeVlanRecord(10, "eth0");
    d.feasibility.entries[{10, 2}] = {"a VLAN uses OVS"};
  });
  EXPECT_EQ(Call(table_, "get").Reply(),
            ParseJson(R"({"success":true,"data":{"enable_ovs":false}})"));
  EXPECT_EQ(Call(table_, "check").Reply(),
            ParseJson(R"({"success":true,"data":{"TYPE":"CREATE"}})"));
  EXPECT_EQ(Call(table_, "set", ParseJson(R"({"enable":true,"if_list":[
                                   {"ifname":"eth0.10","mode":"access"}]})"))
                .Reply(),
            ParseJson(R"({"success":true,"data":null})"));
  EXPECT_EQ(sim::Snapshot().registry["HXM"], (sim::Interfaces{{"eth0", "access"}}));
  EXPECT_EQ(Call(table_, "list").Reply(),
            ParseJson(R"({"success":true,"data":{"services":["HXM"]}})"));
  EXPECT_EQ(Call(table_, "check").Reply(), ParseJson(R"({"success":false,"error":{"code":4319,
                          "data":{"TYPE":"DELETE","soft":["a VLAN uses OVS"]}}})"));
  EXPECT_EQ(Call(table_, "set", ParseJson(R"({"enable":"no"})")).Reply(),
            ParseJson(R"({"success":false,"error":{"code":4302,"data":null}})"));
  ASSERT_EQ(Logs().size(), 1u);
  EXPECT_EQ(Logs()[0].priority, 3);
  EXPECT_EQ(sim::LiveLists(), 0);
}

}  // namespace
}  // namespace ovs_test

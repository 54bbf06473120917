#include <string>
#include <vector>

#include "module.h"
#include "sim/device.h"

namespace ovs_test {
namespace {

using Calls = std::vector<std::string>;

const char kSuccess[] = R"({"success":true,"data":null})";
const char kRegistryError[] = R"({"success":false,"error":{"code":4300,"data":null}})";
const char kInvalidEnable[] = R"({"success":false,"error":{"code":4302,"data":null}})";
const char kFetches[] = "GetAndCheckBool(enable,0)|GetAndCheckArray(if_list,1)";

// The device every case starts from: eth0.10 is a VLAN over eth0, br0 an OVS master that
// the SDK would also call a VLAN, and bad0 answers the VLAN query with 2.
void SetUpInterfaces() {
  sim::Modify([](sim::Device& d) {
    d.masters["br0"] = 1;
    d.masters["br-neg"] = -1;
    d.vlans["eth0.10"].record = sim::MakeVlanRecord(10, "eth0");
    d.vlans["br0"].record = sim::MakeVlanRecord(20, "eth9");
    d.vlans["br-neg"].record = sim::MakeVlanRecord(30, "eth9");
    d.vlans["bad0"] = {2, sim::MakeVlanRecord(40, "eth9")};
  });
}

struct SetCase {
  const char* name;
  const char* params;
  std::string calls;  // the whole journal, '|' between calls
  const char* reply;
  int register_result = 0;
  friend void PrintTo(const SetCase& c, std::ostream* out) { *out << c.name; }
};

Calls Split(const std::string& joined) {
  Calls calls;
  std::size_t start = 0;
  for (std::size_t bar; (bar = joined.find('|', start)) != std::string::npos; start = bar + 1) {
    calls.push_back(joined.substr(start, bar - start));
  }
  calls.push_back(joined.substr(start));
  return calls;
}

std::string Fetched(const std::string& rest) { return std::string(kFetches) + "|" + rest; }

class SetTest : public DeviceTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetTest, CallsThePlatformAndAnswers) {
  const SetCase& c = GetParam();
  SetUpInterfaces();
  sim::Modify([&](sim::Device& d) { d.register_result = c.register_result; });
  const auto response = Call("set", ParseJson(c.params));
  EXPECT_EQ(sim::Calls(), Split(c.calls));
  EXPECT_EQ(response.Reply(), ParseJson(c.reply));
  EXPECT_EQ(response.Answers(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetTest,
    ::testing::Values(
        SetCase{"EnableMissing", "{}", Fetched("SetError(4302)"), kInvalidEnable},
        SetCase{"EnableNotBoolean", R"({"enable":"true","if_list":[{"ifname":"x","mode":"m"}]})",
                Fetched("SetError(4302)"), kInvalidEnable},
        SetCase{"EnableWithoutList", R"({"enable":true})", Fetched("Register(HXM,{})|SetSuccess()"),
                kSuccess},
        SetCase{"DisableWithList",
                R"({"enable":false,"if_list":[{"ifname":"eth1","mode":"access"}]})",
                Fetched("VANTNetOVSIfIsMaster(eth1)|VANTNetVlanGet(eth1)|"
                        "UnRegister(HXM,{eth1:access})|SetSuccess()"),
                kSuccess},
        SetCase{"ListNotAnArrayIsIgnored", R"({"enable":true,"if_list":{"ifname":"eth1"}})",
                Fetched("Register(HXM,{})|SetSuccess()"), kSuccess},
        SetCase{"MalformedElementsAreSkipped",
                R"({"enable":true,"if_list":[7,"eth2",{"ifname":3,"mode":"a"},
                    {"ifname":"eth3"},{"ifname":"eth4","mode":null},{"mode":"a"},
                    {"ifname":"eth1","mode":"a"}]})",
                Fetched("VANTNetOVSIfIsMaster(eth1)|VANTNetVlanGet(eth1)|"
                        "Register(HXM,{eth1:a})|SetSuccess()"),
                kSuccess},
        SetCase{"EmptyNameIsAsked", R"({"enable":true,"if_list":[{"ifname":"","mode":""}]})",
                Fetched("VANTNetOVSIfIsMaster()|VANTNetVlanGet()|Register(HXM,{:})|SetSuccess()"),
                kSuccess},
        SetCase{"LastElementForANameWins",
                R"({"enable":true,"if_list":[{"ifname":"eth1","mode":"a"},
                    {"ifname":"eth1","mode":"b"}]})",
                Fetched("VANTNetOVSIfIsMaster(eth1)|VANTNetVlanGet(eth1)|"
                        "VANTNetOVSIfIsMaster(eth1)|VANTNetVlanGet(eth1)|"
                        "Register(HXM,{eth1:b})|SetSuccess()"),
                kSuccess},
        SetCase{"VlanTakesTheLowerNameAndTheLaterElementWins",
                R"({"enable":true,"if_list":[{"ifname":"eth0","mode":"a"},
                    {"ifname":"eth0.10","mode":"b"}]})",
                Fetched("VANTNetOVSIfIsMaster(eth0)|VANTNetVlanGet(eth0)|"
                        "VANTNetOVSIfIsMaster(eth0.10)|VANTNetVlanGet(eth0.10)|"
                        "Register(HXM,{eth0:b})|SetSuccess()"),
                kSuccess},
        SetCase{"LowerNameAfterItsVlanWins",
                R"({"enable":true,"if_list":[{"ifname":"eth0.10","mode":"b"},
                    {"ifname":"eth0","mode":"a"}]})",
                Fetched("VANTNetOVSIfIsMaster(eth0.10)|VANTNetVlanGet(eth0.10)|"
                        "VANTNetOVSIfIsMaster(eth0)|VANTNetVlanGet(eth0)|"
                        "Register(HXM,{eth0:a})|SetSuccess()"),
                kSuccess},
        SetCase{"MastersKeepTheirNamesWithoutAVlanQuery",
                R"({"enable":true,"if_list":[{"ifname":"br0","mode":"a"},
                    {"ifname":"br-neg","mode":"b"}]})",
                Fetched("VANTNetOVSIfIsMaster(br0)|VANTNetOVSIfIsMaster(br-neg)|"
                        "Register(HXM,{br-neg:b,br0:a})|SetSuccess()"),
                kSuccess},
        SetCase{"VlanQueryOtherThanOneKeepsTheName",
                R"({"enable":true,"if_list":[{"ifname":"bad0","mode":"a"}]})",
                Fetched("VANTNetOVSIfIsMaster(bad0)|VANTNetVlanGet(bad0)|"
                        "Register(HXM,{bad0:a})|SetSuccess()"),
                kSuccess},
        SetCase{"KeysInUnsignedByteOrder",
                R"({"enable":true,"if_list":[{"ifname":"\u00e9","mode":"1"},
                    {"ifname":"ab","mode":"2"},{"ifname":"a","mode":"3"},
                    {"ifname":"B","mode":"4"}]})",
                Fetched("VANTNetOVSIfIsMaster(\xc3\xa9)|VANTNetVlanGet(\xc3\xa9)|"
                        "VANTNetOVSIfIsMaster(ab)|VANTNetVlanGet(ab)|"
                        "VANTNetOVSIfIsMaster(a)|VANTNetVlanGet(a)|"
                        "VANTNetOVSIfIsMaster(B)|VANTNetVlanGet(B)|"
                        "Register(HXM,{B:4,a:3,ab:2,\xc3\xa9:1})|SetSuccess()"),
                kSuccess},
        SetCase{"RegisterFails", R"({"enable":true})", Fetched("Register(HXM,{})|SetError(4300)"),
                kRegistryError, -1},
        SetCase{"UnRegisterFailsWithAnyNonzeroValue", R"({"enable":false})",
                Fetched("UnRegister(HXM,{})|SetError(4300)"), kRegistryError, 7}),
    [](const ::testing::TestParamInfo<SetCase>& info) { return info.param.name; });

using SetLogTest = DeviceTest;

TEST_F(SetLogTest, InvalidEnableLogsOneLineAtTheLineOfTheCall) {
  Call("set", ParseJson(R"({"enable":1})"));
  const auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].priority, 3);
  EXPECT_TRUE(LoggedAtItsCall(logs[0].message, "The input param enable is invalid"));
}

TEST_F(SetLogTest, OtherOutcomesLogNothing) {
  sim::Modify([](sim::Device& d) { d.register_result = -1; });
  Call("set", ParseJson(R"({"enable":true,"if_list":[{"ifname":"x","mode":"y"}, 5]})"));
  Call("set", ParseJson(R"({"enable":false})"));
  EXPECT_TRUE(Logs().empty());
}

using SetEffectTest = DeviceTest;

TEST_F(SetEffectTest, RegistersAndWithdrawsHxmWithItsMap) {
  Call("set", ParseJson(R"({"enable":true,"if_list":[{"ifname":"eth1","mode":"trunk"}]})"));
  EXPECT_EQ(sim::Snapshot().registry,
            (std::map<std::string, sim::Interfaces>{{"HXM", {{"eth1", "trunk"}}}}));
  EXPECT_EQ(Call("get").Reply()["data"]["enable_ovs"], true);
  Call("set", ParseJson(R"({"enable":false})"));
  EXPECT_TRUE(sim::Snapshot().registry.empty());
}

// A name that fills the record's name field to its last byte, with no NUL, is read up to the
// end of the record and no further.
TEST_F(SetEffectTest, UnterminatedVlanNameStopsAtTheRecordsEnd) {
  sim::Modify([](sim::Device& d) {
    sim::VlanRecord& record = d.vlans["v1"].record;
    record.fill('x');
    d.vlans["v2"].record = sim::MakeVlanRecord(2, "lower");
  });
  Call("set", ParseJson(R"({"enable":true,"if_list":[{"ifname":"v1","mode":"a"},
                                                      {"ifname":"v2","mode":"b"}]})"));
  EXPECT_EQ(sim::Snapshot().registry["HXM"],
            (sim::Interfaces{{std::string(20, 'x'), "a"}, {"lower", "b"}}));
}

TEST_F(SetEffectTest, TheLowerNameIsReadAtByteSixteenOfTheRecord) {
  sim::Modify([](sim::Device& d) {
    sim::VlanRecord record{};
    const std::string bytes = "0123456789abcdefLOW";  // the name starts at byte 16
    std::copy(bytes.begin(), bytes.end(), record.begin());
    d.vlans["v1"].record = record;
  });
  Call("set", ParseJson(R"({"enable":true,"if_list":[{"ifname":"v1","mode":"a"}]})"));
  EXPECT_EQ(sim::Snapshot().registry["HXM"], (sim::Interfaces{{"LOW", "a"}}));
}

TEST_F(SetEffectTest, TwoCallsInARowAreIndependent) {
  SetUpInterfaces();
  Call("set", ParseJson(R"({"enable":true,"if_list":[{"ifname":"eth0.10","mode":"a"}]})"));
  sim::RecordCalls(true);
  Call("set", ParseJson(R"({"enable":true,"if_list":[{"ifname":"eth5","mode":"b"}]})"));
  EXPECT_EQ(sim::Calls(), Split(Fetched("VANTNetOVSIfIsMaster(eth5)|VANTNetVlanGet(eth5)|"
                                        "Register(HXM,{eth5:b})|SetSuccess()")));
}

}  // namespace
}  // namespace ovs_test

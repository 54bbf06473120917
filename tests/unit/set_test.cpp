/*
 * Runs set on a simulated device and checks the platform calls with the reply, the system log, and
 * the registry left behind. The cases trace one path: both parameters are fetched, an enable that
 * is not a boolean ends the call with 4302, and the list's elements become a map from interface
 * name to mode. That map goes to Register or UnRegister under "HXM", where a nonzero result turns
 * the reply into 4300. SetUpInterfaces prepares names that take each branch of the name lookup.
 */
#include <syslog.h>

#include <string>
#include <vector>

#include "journal.h"
#include "module.h"
#include "sim/device.h"
#include "sim/faults.h"

namespace ovs_test {
namespace {

// Replies are compared as parsed JSON, so spacing and the order of keys do not matter.
const char kSuccess[] = R"({"success":true,"data":null})";
const char kRegistryError[] = R"({"success":false,"error":{"code":4300,"data":null}})";
const char kInvalidEnable[] = R"({"success":false,"error":{"code":4302,"data":null}})";

// The device every case starts from: eth0.10 is a VLAN over eth0, br0 an OVS master that
// the SDK would also call a VLAN, br-neg a master whose query answers -1, and bad0 answers
// the VLAN query with 2.
void SetUpInterfaces() {
  sim::Modify([](sim::DeviceState& d) {
    d.masters = {"br0", "br-neg"};
    d.vlans["eth0.10"] = sim::MakeVlanRecord(10, "eth0");
    // The lower name eth9 is in no expected map, so a case fails if set takes the name from one of
    // these three records.
    d.vlans["br0"] = sim::MakeVlanRecord(20, "eth9");
    d.vlans["br-neg"] = sim::MakeVlanRecord(30, "eth9");
    d.vlans["bad0"] = sim::MakeVlanRecord(40, "eth9");
  });
  sim::InjectFaults([](sim::Faults& f) {
    f.master_results["br-neg"] = -1;
    f.vlan_results["bad0"] = 2;
  });
}

// Lookups of a name that is neither a master nor a VLAN.
Lines Plain(const std::string& ifname) { return {MasterLookup(ifname), VlanLookup(ifname)}; }

struct SetCase {
  const char* name;
  const char* params;
  Lines calls;  // the whole journal
  const char* reply;
  // Serves as the result of both Register and UnRegister; cases that leave it out get 0, which is
  // success.
  int register_result = 0;
  friend void PrintTo(const SetCase& c, std::ostream* out) { *out << c.name; }
};

// Both parameters fetched, then the rest.
Lines Fetched(const std::string& enable, const std::string& if_list, const Lines& rest) {
  // The list is fetched before enable is judged: the two invalid-enable cases expect both fetches
  // and then the error, with no lookup between them.
  return Joined({{FetchEnable(enable), FetchIfList(if_list)}, rest});
}

class SetTest : public DeviceTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetTest, CallsThePlatformAndAnswers) {
  const SetCase& c = GetParam();
  SetUpInterfaces();
  // Adds to the faults SetUpInterfaces put in. The lambda changes one field, so the results set
  // for br-neg and bad0 stay in force.
  sim::InjectFaults([&](sim::Faults& f) { f.register_result = c.register_result; });
  const auto response = Call("set", ParseJson(c.params));
  // Compares the whole journal, the answer's line included, so one lookup too many or out of order
  // fails. The map in the Register line is in unsigned byte order: br-neg precedes br0 because '-'
  // is 0x2D and '0' is 0x30, and "\xc3\xa9" follows "ab", where a signed comparison would put it
  // first.
  EXPECT_EQ(Journal(), c.calls);
  EXPECT_EQ(response.Reply(), ParseJson(c.reply));
  EXPECT_EQ(response.Answers(), 1);
}

// How an element becomes a map entry: eth0.10 is no master and its VLAN query gives 1, so the key
// is its lower name, eth0. With eth0 as "a" and then eth0.10 as "b", both write the key eth0 and
// the map ends as eth0 to "b"; in the opposite order "a" stays. For br0 the master lookup gives 1
// and for br-neg -1, and both keep their names with no VLAN query. The 2 from bad0's VLAN query is
// not 1, so that name stays as well. Malformed elements cause no lookup at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetTest,
    ::testing::Values(
        SetCase{"EnableMissing", "{}", Fetched("invalid", "absent", {Error(4302)}), kInvalidEnable},
        SetCase{"EnableNotBoolean", R"({"enable":"true","if_list":[{"ifname":"x","mode":"m"}]})",
                Fetched("invalid", "set", {Error(4302)}), kInvalidEnable},
        SetCase{"EnableWithoutList", R"({"enable":true})",
                Fetched("true", "absent", {Register("HXM", {}), Success()}), kSuccess},
        SetCase{
            "DisableWithList", R"({"enable":false,"if_list":[{"ifname":"eth1","mode":"access"}]})",
            Fetched("false", "set",
                    Joined({Plain("eth1"), {UnRegister("HXM", {{"eth1", "access"}}), Success()}})),
            kSuccess},
        SetCase{"ListNotAnArrayIsIgnored", R"({"enable":true,"if_list":{"ifname":"eth1"}})",
                Fetched("true", "invalid", {Register("HXM", {}), Success()}), kSuccess},
        SetCase{"MalformedElementsAreSkipped",
                R"({"enable":true,"if_list":[7,"eth2",{"ifname":3,"mode":"a"},
                    {"ifname":"eth3"},{"ifname":"eth4","mode":null},{"mode":"a"},
                    {"ifname":"eth1","mode":"a"}]})",
                Fetched("true", "set",
                        Joined({Plain("eth1"), {Register("HXM", {{"eth1", "a"}}), Success()}})),
                kSuccess},
        // The SDK would judge "br0" while "br0\0evil" was registered; a NUL in a mode never
        // reaches the SDK and is kept.
        SetCase{
            "NameWithANulIsSkipped",
            R"({"enable":true,"if_list":[{"ifname":"br0\u0000evil","mode":"a"},
                    {"ifname":"eth1","mode":"b\u0000c"}]})",
            Fetched("true", "set",
                    Joined({Plain("eth1"), {Register("HXM", {{"eth1", "b\\u0000c"}}), Success()}})),
            kSuccess},
        SetCase{
            "EmptyNameIsAsked", R"({"enable":true,"if_list":[{"ifname":"","mode":""}]})",
            Fetched("true", "set", Joined({Plain(""), {Register("HXM", {{"", ""}}), Success()}})),
            kSuccess},
        SetCase{"LastElementForANameWins",
                R"({"enable":true,"if_list":[{"ifname":"eth1","mode":"a"},
                    {"ifname":"eth1","mode":"b"}]})",
                Fetched("true", "set",
                        Joined({Plain("eth1"),
                                Plain("eth1"),
                                {Register("HXM", {{"eth1", "b"}}), Success()}})),
                kSuccess},
        SetCase{"VlanTakesTheLowerNameAndTheLaterElementWins",
                R"({"enable":true,"if_list":[{"ifname":"eth0","mode":"a"},
                    {"ifname":"eth0.10","mode":"b"}]})",
                Fetched("true", "set",
                        Joined({Plain("eth0"),
                                {MasterLookup("eth0.10"), VlanLookup("eth0.10", 1, "eth0"),
                                 Register("HXM", {{"eth0", "b"}}), Success()}})),
                kSuccess},
        SetCase{"LowerNameAfterItsVlanWins",
                R"({"enable":true,"if_list":[{"ifname":"eth0.10","mode":"b"},
                    {"ifname":"eth0","mode":"a"}]})",
                Fetched("true", "set",
                        Joined({{MasterLookup("eth0.10"), VlanLookup("eth0.10", 1, "eth0")},
                                Plain("eth0"),
                                {Register("HXM", {{"eth0", "a"}}), Success()}})),
                kSuccess},
        SetCase{"MastersKeepTheirNamesWithoutAVlanQuery",
                R"({"enable":true,"if_list":[{"ifname":"br0","mode":"a"},
                    {"ifname":"br-neg","mode":"b"}]})",
                Fetched("true", "set",
                        {MasterLookup("br0", 1), MasterLookup("br-neg", -1),
                         Register("HXM", {{"br-neg", "b"}, {"br0", "a"}}), Success()}),
                kSuccess},
        SetCase{"VlanQueryOtherThanOneKeepsTheName",
                R"({"enable":true,"if_list":[{"ifname":"bad0","mode":"a"}]})",
                Fetched("true", "set",
                        {MasterLookup("bad0"), VlanLookup("bad0", 2),
                         Register("HXM", {{"bad0", "a"}}), Success()}),
                kSuccess},
        SetCase{"KeysInUnsignedByteOrder",
                R"({"enable":true,"if_list":[{"ifname":"\u00e9","mode":"1"},
                    {"ifname":"ab","mode":"2"},{"ifname":"a","mode":"3"},
                    {"ifname":"B","mode":"4"}]})",
                Fetched("true", "set",
                        Joined({Plain("\xc3\xa9"),
                                Plain("ab"),
                                Plain("a"),
                                Plain("B"),
                                {Register("HXM",
                                          {{"B", "4"}, {"a", "3"}, {"ab", "2"}, {"\xc3\xa9", "1"}}),
                                 Success()}})),
                kSuccess},
        SetCase{"RegisterFails", R"({"enable":true})",
                Fetched("true", "absent", {Register("HXM", {}, -1), Error(4300)}), kRegistryError,
                -1},
        SetCase{"UnRegisterFailsWithAnyNonzeroValue", R"({"enable":false})",
                Fetched("false", "absent", {UnRegister("HXM", {}, 7), Error(4300)}), kRegistryError,
                7}),
    [](const ::testing::TestParamInfo<SetCase>& info) { return info.param.name; });

using SetLogTest = DeviceTest;

// The 1 is a JSON number, not a boolean, and is refused rather than converted to true.
TEST_F(SetLogTest, InvalidEnableLogsOneLineAtTheLineOfTheCall) {
  Call("set", ParseJson(R"({"enable":1})"));
  const auto logs = Logs();
  // Must hold before logs[0] is read below.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].priority, LOG_ERR);
  EXPECT_TRUE(LoggedAtItsCall(logs[0].message, "The input param enable is invalid"));
}

TEST_F(SetLogTest, OtherOutcomesLogNothing) {
  // Stays in force for both calls, so a failed Register and a failed UnRegister are both covered.
  // The 5 in the first list adds a skipped element, which is not logged either.
  sim::InjectFaults([](sim::Faults& f) { f.register_result = -1; });
  Call("set", ParseJson(R"({"enable":true,"if_list":[{"ifname":"x","mode":"y"}, 5]})"));
  Call("set", ParseJson(R"({"enable":false})"));
  EXPECT_TRUE(Logs().empty());
}

using SetEffectTest = DeviceTest;

TEST_F(SetEffectTest, RegistersAndWithdrawsHxmWithItsMap) {
  Call("set", ParseJson(R"({"enable":true,"if_list":[{"ifname":"eth1","mode":"trunk"}]})"));
  EXPECT_EQ(sim::CommittedState().registry, (sim::Registry{{"HXM", {{"eth1", "trunk"}}}}));
  // Nothing in this test sets ovs_running, and a fresh device reports false, so the true comes
  // from the registration just made.
  EXPECT_EQ(Call("get").Reply()["data"]["enable_ovs"], true);
  // The withdrawal names no interface, and the whole HXM entry goes all the same.
  Call("set", ParseJson(R"({"enable":false})"));
  EXPECT_TRUE(sim::CommittedState().registry.empty());
}

TEST_F(SetEffectTest, AModeWithANulIsRegisteredWhole) {
  Call("set", ParseJson(R"({"enable":true,"if_list":[{"ifname":"eth1","mode":"b\u0000c"}]})"));
  // The explicit length 3 in the expected value is needed: built from the literal alone, the
  // string would end at the NUL and be just "b".
  EXPECT_EQ(sim::CommittedState().registry["HXM"],
            (sim::Interfaces{{"eth1", std::string("b\0c", 3)}}));
}

// A name that fills the record's name field to its last byte, with no NUL, is read up to the
// end of the record and no further.
TEST_F(SetEffectTest, UnterminatedVlanNameStopsAtTheRecordsEnd) {
  sim::Modify([](sim::DeviceState& d) {
    // Every byte becomes 'x', so no NUL ends the name. It starts at byte 16, and the twenty
    // characters expected below reach exactly to the end of a record of 16 + 20 = 36 bytes.
    d.vlans["v1"].fill('x');
    // An ordinary name read straight after the full one must come out as its own five characters.
    d.vlans["v2"] = sim::MakeVlanRecord(2, "lower");
  });
  Call("set", ParseJson(R"({"enable":true,"if_list":[{"ifname":"v1","mode":"a"},
                                                      {"ifname":"v2","mode":"b"}]})"));
  EXPECT_EQ(sim::CommittedState().registry["HXM"],
            (sim::Interfaces{{std::string(20, 'x'), "a"}, {"lower", "b"}}));
}

TEST_F(SetEffectTest, TheLowerNameIsReadAtByteSixteenOfTheRecord) {
  sim::Modify([](sim::DeviceState& d) {
    // Starts as all zeros, so the byte after the 19 copied ones is a NUL and ends the name at
    // "LOW". A read starting one byte early would give "fLOW", and one byte late "OW".
    sim::VlanRecord record{};
    const std::string bytes = "0123456789abcdefLOW";  // the name starts at byte 16
    std::copy(bytes.begin(), bytes.end(), record.begin());
    d.vlans["v1"] = record;
  });
  Call("set", ParseJson(R"({"enable":true,"if_list":[{"ifname":"v1","mode":"a"}]})"));
  EXPECT_EQ(sim::CommittedState().registry["HXM"], (sim::Interfaces{{"LOW", "a"}}));
}

TEST_F(SetEffectTest, TwoCallsInARowAreIndependent) {
  SetUpInterfaces();
  Call("set", ParseJson(R"({"enable":true,"if_list":[{"ifname":"eth0.10","mode":"a"}]})"));
  Call("set", ParseJson(R"({"enable":true,"if_list":[{"ifname":"eth5","mode":"b"}]})"));
  // Only the second call's lines are expected, with eth5 alone in the map; an entry kept from the
  // first call would show up here as eth0.
  EXPECT_EQ(Journal(),
            Fetched("true", "set",
                    Joined({Plain("eth5"), {Register("HXM", {{"eth5", "b"}}), Success()}})));
  // The second registration replaces the map stored under HXM instead of merging into it.
  EXPECT_EQ(sim::CommittedState().registry["HXM"], (sim::Interfaces{{"eth5", "b"}}));
}

}  // namespace
}  // namespace ovs_test

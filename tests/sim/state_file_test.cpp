// The simulated device kept in a state file: what the file holds, how it is read and written,
// what is refused, and several processes changing it at once.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ovs_test.h"
#include "sim/device.h"
#include "sim/faults.h"

namespace ovs_test {
namespace {

TEST_F(StateFileTest, ANewFileHoldsASmallDeviceWithOvsStopped) {
  sim::UseStateFile(path_);
  EXPECT_EQ(ParseJson(ReadFile(path_)), ParseJson(R"({
    "ovs_running": false,
    "registry": {},
    "interfaces": {
      "br0": {"type": "ovs-master"},
      "eth0": {"type": "ethernet"},
      "eth1": {"type": "ethernet"},
      "eth0.10": {"type": "vlan", "vlan_id": 10, "lower": "eth0"}
    },
    "feasibility": {}
  })"));
  sim::DeviceState expected;
  expected.masters = {"br0"};
  expected.vlans["eth0.10"] = sim::MakeVlanRecord(10, "eth0");
  expected.ethernet_ports = {"eth0", "eth1"};
  EXPECT_EQ(sim::CommittedState(), expected);
}

TEST_F(StateFileTest, AnotherProcessSeesEveryPartTheFileHolds) {
  sim::UseStateFile(path_);
  sim::DeviceState written;
  written.ovs_running = true;
  written.registry["HXM"] = {{"eth0", "access"}, {"br0", "trunk"}};
  written.registry["NMS"] = {};
  written.masters = {"br1"};
  written.vlans["eth1.20"] = sim::MakeVlanRecord(20, "eth1");
  written.ethernet_ports = {"eth1", "eth2"};
  written.feasibility[{9, 1}] = {"a bridge uses eth0", std::nullopt};
  written.feasibility[{10, 2}] = {"HXM still uses OVS"};
  sim::Modify([&](sim::DeviceState& d) { d = written; });
  sim::Reset();  // what a second process starts from
  sim::UseStateFile(path_);
  EXPECT_EQ(sim::CommittedState(), written);
}

TEST_F(StateFileTest, AnEditByHandIsWhatTheNextCallSees) {
  sim::UseStateFile(path_);
  WriteFile(path_, R"({"ovs_running": true, "registry": {"HXM": {"eth0": "access"}},
                   "interfaces": {"eth9": {"type": "ethernet"}},
                   "feasibility": {"10": {"soft": ["HXM uses OVS"]}}})");
  sim::DeviceState expected;
  expected.ovs_running = true;
  expected.registry["HXM"] = {{"eth0", "access"}};
  expected.ethernet_ports = {"eth9"};
  expected.feasibility[{10, 2}] = {"HXM uses OVS"};
  EXPECT_EQ(sim::CommittedState(), expected);
}

TEST_F(StateFileTest, LeftOutMembersAreEmpty) {
  WriteFile(path_, "{}");
  sim::UseStateFile(path_);
  EXPECT_EQ(sim::CommittedState(), sim::DeviceState{});
  EXPECT_EQ(ReadFile(path_), "{}");
}

TEST_F(StateFileTest, ResultsAndFaultsStayInMemory) {
  sim::UseStateFile(path_);
  sim::InjectFaults([](sim::Faults& f) {
    f.register_result = -1;
    f.get_all_register_result = 7;
    f.feasibility_result = 5;
    f.list_action = sim::ListAction::kNull;
  });
  sim::Modify([](sim::DeviceState& d) { d.ovs_running = true; });
  EXPECT_EQ(ParseJson(ReadFile(path_)).getMemberNames(),
            (std::vector<std::string>{"feasibility", "interfaces", "ovs_running", "registry"}));
}

TEST_F(StateFileTest, AMissingFileReadsAsNewAndComesBackWithTheNextChange) {
  sim::UseStateFile(path_);
  sim::Modify([](sim::DeviceState& d) { d.registry["HXM"] = {}; });
  std::filesystem::remove(path_);
  EXPECT_TRUE(sim::CommittedState().registry.empty());
  EXPECT_FALSE(std::filesystem::exists(path_));
  sim::Modify([](sim::DeviceState& d) { d.registry["NMS"] = {}; });
  EXPECT_EQ(ParseJson(ReadFile(path_))["registry"], ParseJson(R"({"NMS": {}})"));
}

TEST_F(StateFileTest, WithoutAStateFileTheDeviceStaysInMemory) {
  sim::UseStateFile(path_);
  const std::string before = ReadFile(path_);
  sim::Reset();
  sim::Modify([](sim::DeviceState& d) { d.registry["HXM"] = {}; });
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_EQ(sim::CommittedState().registry.count("HXM"), 1u);
}

TEST_F(StateFileTest, AChangeReplacesTheFileWholeAndNeverWritesIntoIt) {
  sim::UseStateFile(path_);
  const std::string before = ReadFile(path_);
  std::ifstream opened_before(path_);
  WriteFile(path_ + ".tmp", R"({"ovs_running": tr)");  // what a write cut short leaves behind
  sim::Modify([](sim::DeviceState& d) { d.registry["HXM"] = {}; });
  std::stringstream seen_by_the_early_reader;
  seen_by_the_early_reader << opened_before.rdbuf();
  EXPECT_EQ(seen_by_the_early_reader.str(), before);
  EXPECT_EQ(ParseJson(ReadFile(path_))["registry"], ParseJson(R"({"HXM": {}})"));
  EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
}

// Eight processes add names of their own, each by load, change and save; a lost update would
// drop some of them.
TEST_F(StateFileTest, ConcurrentProcessesLoseNoChange) {
  constexpr int kProcesses = 8;
  constexpr int kNamesEach = 10;
  sim::UseStateFile(path_);
  EXPECT_TRUE(InProcesses(kProcesses, [](int p) {
    for (int n = 0; n < kNamesEach; ++n) {
      sim::Modify([&](sim::DeviceState& d) {
        d.registry["p" + std::to_string(p) + "n" + std::to_string(n)] = {};
      });
      sim::CommittedState();
    }
    return true;
  }));
  EXPECT_EQ(sim::CommittedState().registry.size(),
            static_cast<std::size_t>(kProcesses * kNamesEach));
}

// Deeper than the JSON reader's stack limit.
const char* DeeplyNested() {
  static const std::string text = "{\"registry\": " + std::string(1500, '[');
  return text.c_str();
}

struct BadFile {
  const char* name;
  const char* text;
  const char* problem;
  friend void PrintTo(const BadFile& c, std::ostream* out) { *out << c.name; }
};

class StateFileRefusalTest : public StateFileTest, public ::testing::WithParamInterface<BadFile> {};

::testing::AssertionResult RefusedWith(const std::function<void()>& use, const std::string& path,
                                       const std::string& problem) {
  try {
    use();
  } catch (const sim::StateError& e) {
    const std::string expected = "state file " + path + ": " + problem;
    if (std::string(e.what()).rfind(expected, 0) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << e.what() << "\ndoes not begin with\n" << expected;
  }
  return ::testing::AssertionFailure() << "not refused";
}

TEST_P(StateFileRefusalTest, IsReportedWithItsPathAndProblemAndKept) {
  WriteFile(path_, GetParam().text);
  EXPECT_TRUE(RefusedWith([&] { sim::UseStateFile(path_); }, path_, GetParam().problem));
  EXPECT_EQ(ReadFile(path_), GetParam().text);
}

TEST_P(StateFileRefusalTest, SpoilsEveryLaterCallWithoutBeingReplaced) {
  sim::UseStateFile(path_);
  WriteFile(path_, GetParam().text);
  EXPECT_TRUE(RefusedWith([] { sim::CommittedState(); }, path_, GetParam().problem));
  EXPECT_TRUE(RefusedWith([] { sim::Modify([](sim::DeviceState& d) { d.registry["HXM"] = {}; }); },
                          path_, GetParam().problem));
  EXPECT_EQ(ReadFile(path_), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StateFileRefusalTest,
    ::testing::Values(
        BadFile{"Empty", "", "not valid JSON"},
        BadFile{"CutShort", R"({"ovs_running": tr)", "not valid JSON"},
        BadFile{"TwiceTheSameMember", R"({"ovs_running": true, "ovs_running": false})",
                "not valid JSON"},
        BadFile{"NestedTooDeep", DeeplyNested(), "not valid JSON: Exceeded stackLimit"},
        BadFile{"NotAnObject", "[]", "the top level must be a JSON object"},
        BadFile{"UnknownMember", R"({"registy": {}})",
                R"(the top level has an unknown member "registy")"},
        BadFile{"RunningNotBoolean", R"({"ovs_running": "yes"})",
                "ovs_running must be true or false"},
        BadFile{"RegistryNotObject", R"({"registry": []})", "registry must be a JSON object"},
        BadFile{"ModeNotString", R"({"registry": {"HXM": {"eth0": 1}}})",
                R"(registry["HXM"]["eth0"] must be a string)"},
        BadFile{"InterfaceNotObject", R"({"interfaces": {"eth0": "ethernet"}})",
                R"(interfaces["eth0"] must be a JSON object)"},
        BadFile{"UnknownInterfaceType", R"({"interfaces": {"wlan0": {"type": "wifi"}}})",
                R"(interfaces["wlan0"].type must be "ethernet", "vlan" or "ovs-master")"},
        BadFile{"PortWithVlanMembers",
                R"({"interfaces": {"eth0": {"type": "ethernet", "vlan_id": 3}}})",
                R"(interfaces["eth0"] has an unknown member "vlan_id")"},
        BadFile{"VlanIdOutOfRange",
                R"({"interfaces": {"eth0.1": {"type": "vlan", "vlan_id": 4095, "lower": "eth0"}}})",
                R"(interfaces["eth0.1"].vlan_id must be a VLAN id from 1 to 4094)"},
        BadFile{"VlanWithoutLower", R"({"interfaces": {"eth0.1": {"type": "vlan", "vlan_id": 1}}})",
                R"(interfaces["eth0.1"].lower must be a string)"},
        BadFile{"LowerNameTooLong",
                R"({"interfaces": {"v": {"type": "vlan", "vlan_id": 1,
                                         "lower": "an-interface-name-20"}}})",
                R"(interfaces["v"].lower must be an interface name of 1 to 19 bytes)"},
        BadFile{"LowerNameStartingWithNul",
                R"({"interfaces": {"v": {"type": "vlan", "vlan_id": 1, "lower": "\u0000eth0"}}})",
                R"(interfaces["v"].lower must be an interface name of 1 to 19 bytes, without NUL)"},
        BadFile{"LowerNameWithNulInside",
                R"({"interfaces": {"v": {"type": "vlan", "vlan_id": 1, "lower": "ab\u0000cd"}}})",
                R"(interfaces["v"].lower must be an interface name of 1 to 19 bytes, without NUL)"},
        BadFile{"LoneSurrogateInRegistrant", R"({"registry": {"A\udc00": {}}})",
                "registry[\"A\xed\xb0\x80\"] must be UTF-8 text, not hold a lone surrogate"},
        BadFile{"LoneSurrogateInInterface", R"({"interfaces": {"e\udfff": {"type": "ethernet"}}})",
                "interfaces[\"e\xed\xbf\xbf\"] must be UTF-8 text, not hold a lone surrogate"},
        BadFile{"LoneSurrogateInMode", R"({"registry": {"HXM": {"eth0": "\udc00"}}})",
                R"(registry["HXM"]["eth0"] must be UTF-8 text, not hold a lone surrogate)"},
        BadFile{"LoneSurrogateInEntry", R"({"feasibility": {"9": {"soft": ["\udc00"]}}})",
                R"(feasibility["9"].soft[0] must be UTF-8 text, not hold a lone surrogate)"},
        BadFile{"ItemNotANumber", R"({"feasibility": {"create": {"hard": []}}})",
                R"(feasibility["create"] is not keyed by an item number)"},
        BadFile{"ItemWithALeadingZero", R"({"feasibility": {"09": {"hard": ["x"]}}})",
                R"(feasibility["09"] is not keyed by an item number in decimal without leading)"},
        BadFile{"ItemTwiceInTwoSpellings",
                R"({"feasibility": {"9": {"hard": ["x"]}, "009": {"soft": ["y"]}}})",
                R"(feasibility["009"] is not keyed by an item number)"},
        BadFile{"UnknownCheckType", R"({"feasibility": {"9": {"firm": []}}})",
                R"(feasibility["9"] has an unknown member "firm")"},
        BadFile{"EntryNotString", R"({"feasibility": {"9": {"hard": ["ok", 1]}}})",
                R"(feasibility["9"].hard[1] must be a string)"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return info.param.name; });

}  // namespace
}  // namespace ovs_test

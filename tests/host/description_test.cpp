// The API's description as webapi-host finds, serves and holds it against the module's table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host_process.h"
#include "ovs_test.h"
#include "sim/json.h"

namespace host_test {
namespace {

using ovs_test::ParseJson;

const char kApi[] = "KIVO.Core.Network.OVS";

Json::Value Described() { return ParseJson(ReadFile(OVS_DESCRIPTION)); }

class DescriptionTest : public ::testing::Test {
 protected:
  std::vector<std::string> Serving(std::vector<std::string> args) const {
    args.insert(args.end(), {"--state", folder_.File("device.json")});
    return args;
  }
  Json::Value Get(const Server& server, const std::string& path) const {
    const HttpReply reply = Http("GET", server.Url() + path);
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_NE(reply.headers.find("Content-Type: application/json"), std::string::npos);
    return ParseJson(reply.body);
  }

  TempFolder folder_;
};

// The description in the build tree describes exactly the rows of the module's table: the
// host warns of nothing and serves it whole. A module without a description is listed, not
// described.
TEST_F(DescriptionTest, ServesTheDescriptionBesideTheModuleWholeWhenItAgreesWithTheTable) {
  Server server(Serving({"--module", OVS_MODULE_PATH, "--module", OVS_REGISTRAR_PATH}));
  ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
  Json::Value expected(Json::objectValue);
  expected["apis"].append(Described());
  EXPECT_EQ(Get(server, "/description.json"), expected);
  const Json::Value listing = Get(server, "")["data"]["apis"];
  ASSERT_EQ(listing.size(), 3U);
  EXPECT_EQ(listing[1]["api"], "Test.Registrar");
  EXPECT_FALSE(listing[1]["methods"][0].isMember("summary"));
  EXPECT_EQ(server.Stop().err.find("warning"), std::string::npos);
}

// A description that holds a method the table lacks, and lacks one the table holds, is
// reported naming both; what is served and described is what the table holds.
TEST_F(DescriptionTest, TheTableWinsOverADescriptionThatDisagreesWithIt) {
  Json::Value doc = Described();
  doc["methods"]["reboot"] = doc["methods"]["get"];
  doc["methods"].removeMember("check");
  const std::string file = folder_.File("described.json");
  WriteFile(file, doc.toStyledString());
  Server server(Serving({"--module", OVS_MODULE_PATH, "--describe", file}));
  ASSERT_FALSE(server.Url().empty()) << server.Stop().err;

  const Json::Value served = Get(server, "/description.json")["apis"][0]["methods"];
  EXPECT_EQ(served.getMemberNames(), (std::vector<std::string>{"get", "list", "set"}));
  const Json::Value methods = Get(server, "")["data"]["apis"][0]["methods"];
  EXPECT_EQ(methods[3]["method"], "check");
  EXPECT_FALSE(methods[3].isMember("summary"));
  EXPECT_EQ(
      Http("POST", server.Url(), R"({"api": ")" + std::string(kApi) + R"(", "method": "check"})")
          .status,
      200);
  const std::string err = server.Stop().err;
  EXPECT_NE(err.find("warning: module " OVS_MODULE_PATH " serves " + std::string(kApi) +
                     ".check, which description " + file + " does not describe"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("warning: description " + file + " describes " + kApi +
                     ".reboot, which the table of module " OVS_MODULE_PATH
                     " does not hold: it is not served"),
            std::string::npos)
      << err;
}

// The description is looked for at ../share/webapi-ovs/API.json from the module file,
// wherever the module lies; one that cannot be read leaves the API served undescribed, while a
// --describe FILE that cannot be read stops the host.
TEST_F(DescriptionTest, IsFoundBesideEachModuleAndABrokenOneLeavesTheApiUndescribed) {
  namespace fs = std::filesystem;
  const fs::path root = folder_.File("prefix");
  fs::create_directories(root / "lib");
  fs::create_directories(root / "share" / "webapi-ovs");
  const fs::path module = root / "lib" / fs::path(OVS_MODULE_PATH).filename();
  fs::copy_file(OVS_MODULE_PATH, module);
  const fs::path beside = root / "share" / "webapi-ovs" / (std::string(kApi) + ".json");
  fs::copy_file(OVS_DESCRIPTION, beside);
  {
    Server server(Serving({"--module", module.string()}));
    ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
    EXPECT_EQ(Get(server, "/description.json")["apis"][0], Described());
  }
  WriteFile(beside.string(), "{\"api\": ");
  Server server(Serving({"--module", module.string()}));
  ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
  EXPECT_EQ(Get(server, "/description.json"), ParseJson(R"({"apis": []})"));
  EXPECT_EQ(Get(server, "")["data"]["apis"][0]["methods"].size(), 4U);
  const std::string err = server.Stop().err;
  EXPECT_NE(err.find("warning: description " + beside.string() + " is not valid JSON"),
            std::string::npos)
      << err;

  const Outcome given =
      Host({"call", "--describe", beside.string(), "--module", module.string(), kApi, "get"});
  EXPECT_EQ(given.status, 2);
  EXPECT_NE(given.err.find("description " + beside.string() + " is not valid JSON"),
            std::string::npos)
      << given.err;
}

// A description of the wrong form, or one too large to read, is refused by name, naming the
// member at fault, by describe and serve alike, before anything reads it.
TEST_F(DescriptionTest, RefusesAHostileDescriptionNamingTheFileAndTheMember) {
  Json::Value described = Described();
  const auto with = [&](const char* method, const char* member, const Json::Value& value) {
    Json::Value doc = described;
    doc["methods"][method][member] = value;
    return sim::json::Compact(doc);
  };
  Json::Value bad_code(Json::objectValue);
  bad_code["x"] = Json::Value(Json::objectValue);
  Json::Value bad_example(Json::arrayValue);
  bad_example.append(ParseJson(R"({"name": "n", "reply": {"success": "yes"}})"));
  const std::string huge = "{\"api\": \"" + std::string(kApi) + "\", \"methods\": {}, \"pad\": \"" +
                           std::string(std::size_t{5} << 20, 'x') + "\"}";
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"ErrorsNotAnObject", with("set", "errors", 5), "methods.set.errors must be an object"},
      {"ErrorCodeNotANumber", with("set", "errors", bad_code),
       "methods.set.errors.x must be keyed by an error code in decimal"},
      {"SummaryNotAString", with("get", "summary", Json::Value(Json::arrayValue)),
       "methods.get.summary must be a string"},
      {"PropertiesNotAnObject", with("set", "params", ParseJson(R"({"properties": []})")),
       "methods.set.params.properties must be an object"},
      {"ReplyOfAnExample", with("get", "examples", bad_example),
       "methods.get.examples.0.reply.success must be a boolean"},
      {"ReadOnlyNotABoolean", with("get", "read_only", "yes"),
       "methods.get.read_only must be a boolean"},
      {"TooLarge", huge, "is over 4194304 bytes"},
  };
  for (const auto& hostile : cases) {
    SCOPED_TRACE(hostile.name);
    const std::string file = folder_.File(std::string(hostile.name) + ".json");
    WriteFile(file, hostile.text);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"describe", "--describe", file},
          Serving({"serve", "--describe", file, "--listen", "127.0.0.1:0"})}) {
      const Outcome refused = Host(command);
      EXPECT_EQ(refused.status, 2) << command.front();
      EXPECT_NE(refused.err.find("description " + file), std::string::npos) << refused.err;
      EXPECT_NE(refused.err.find(hostile.message), std::string::npos) << refused.err;
    }
  }
}

// A method described as only reading that changes the device is refused, naming the method,
// on both call routes, and the device keeps its state; described as changing, or not described
// at all, the same call makes its change.
TEST_F(DescriptionTest, RefusesAChangeFromAMethodDescribedAsOnlyReading) {
  const char kCall[] =
      R"({"api": "Test.Registrar", "method": "register", "params": {"names": ["a"]}})";
  const struct {
    const char* name;
    const char* description;  // of the registrar's API; none when null
    int status;
  } cases[] = {
      {"OnlyReading", R"({"register": {"read_only": true}, "answer_twice": {}})", 500},
      {"Changing", R"({"register": {"read_only": false}, "answer_twice": {}})", 200},
      {"NotDescribed", nullptr, 200},
  };
  for (const auto& described : cases) {
    SCOPED_TRACE(described.name);
    const std::string state = folder_.File(std::string(described.name) + "-device.json");
    std::vector<std::string> args = {"--module", OVS_REGISTRAR_PATH, "--state", state};
    if (described.description != nullptr) {
      const std::string file = folder_.File(std::string(described.name) + ".json");
      WriteFile(file, R"({"api": "Test.Registrar", "methods": )" +
                          std::string(described.description) + "}");
      args.insert(args.end(), {"--describe", file});
    }
    Server server(args);
    ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
    for (const HttpReply& reply :
         {Http("POST", server.Url(), kCall),
          Http("POST", server.Url() + "/Test.Registrar/register", R"({"names": ["b"]})")}) {
      EXPECT_EQ(reply.status, described.status) << reply.body;
      if (described.status != 500) continue;
      EXPECT_NE(reply.body.find("Test.Registrar.register"), std::string::npos) << reply.body;
      EXPECT_NE(reply.body.find("only reading"), std::string::npos) << reply.body;
    }
    server.Stop();
    const Json::Value device = std::filesystem::exists(state) ? ParseJson(ReadFile(state))
                                                              : Json::Value(Json::objectValue);
    EXPECT_EQ(device["registry"].size(), described.status == 200 ? 2U : 0U)
        << sim::json::Compact(device);
  }
}

// The replies of the tests reach the file that the suite holds to the description, from a
// call over HTTP as from webapi-host call: each check here answers an entry of its own.
TEST_F(DescriptionTest, TheRepliesOfTheTestsAreKeptForTheCheckAgainstTheDescription) {
  const char* log = std::getenv("OVS_REPLY_LOG");
  ASSERT_NE(log, nullptr) << "the suite sets OVS_REPLY_LOG";
  const std::string mark = "kept " + std::to_string(getpid());
  WriteFile(folder_.File("device.json"), R"({"feasibility": {"9": {"hard": [")" + mark +
                                             R"( over HTTP"], "soft": [")" + mark +
                                             R"( by call"]}}})");
  Server server(Serving({"--module", OVS_MODULE_PATH}));
  ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
  Http("POST", server.Url(), R"({"api": ")" + std::string(kApi) + R"(", "method": "check"})");
  server.Stop();
  WriteFile(folder_.File("device.json"),
            R"({"feasibility": {"9": {"soft": [")" + mark + R"( by call"]}}})");
  Host({"call", "--state", folder_.File("device.json"), kApi, "check"});
  const std::string kept = ReadFile(log);
  for (const std::string& entry : {mark + " over HTTP", mark + " by call"}) {
    EXPECT_NE(kept.find(entry), std::string::npos) << entry;
  }
}

}  // namespace
}  // namespace host_test

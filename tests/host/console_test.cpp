// What webapi-host serve offers its console page, through a real HTTP client: the page's files,
// the simulated device read and written whole, and traced calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host_process.h"
#include "ovs_test.h"
#include "sim/json.h"

namespace host_test {
namespace {

using ::testing::HasSubstr;

// Starts a real host server for each test on a state file of its own and checks it from outside:
// requests go over HTTP, and the outcome is held against the bytes of the state file or the answer
// of a separate command-line call on that file. The state file is the shared ground, since the
// server, the command-line process and the test itself read and change it. Many tests of a refusal
// therefore take the file's text first and expect it unchanged afterwards. Later tests limit the
// size of files the server may write, hold one upload open during another, and trace calls from
// two threads.
const char kApi[] = "KIVO.Core.Network.OVS";
constexpr std::size_t kMaxStateFileBytes = std::size_t{16} * 1024 * 1024;

// The method and params are pasted in without escaping, so params must already be JSON text. This
// also lets a test send a wrongly typed parameter as it stands.
std::string CallBody(const std::string& method, const std::string& params = "{}") {
  return R"({"api": ")" + std::string(kApi) + R"(", "method": ")" + method + R"(", "params": )" +
         params + "}";
}

// The value of a header in a reply's headers, empty when it is not there.
std::string Header(const HttpReply& reply, const std::string& name) {
  // The search is case-sensitive and takes the first match, so the name must be spelled as the
  // server sends it. For "ETag" the value starts six characters after the match and runs to the
  // end of that line.
  const std::string start = name + ": ";
  const std::size_t at = reply.headers.find(start);
  if (at == std::string::npos) return "";
  const std::size_t end = reply.headers.find("\r\n", at);
  return reply.headers.substr(at + start.size(), end - at - start.size());
}

// A reply without an error member gives an empty string, because JsonCpp reads a missing member as
// null and null as empty text.
std::string Message(const HttpReply& reply) {
  return ovs_test::ParseJson(reply.body)["error"]["message"].asString();
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server gets the path of a file in a fresh folder, so no test sees another's device. An
    // empty URL means it did not come up; the fatal assertion then keeps the test body from
    // running and shows what the server wrote to its error output.
    server_ = std::make_unique<Server>(std::vector<std::string>{"--state", State()});
    ASSERT_FALSE(server_->Url().empty()) << server_->Stop().err;
    root_ = "http://" + server_->Address();
  }
  std::string State() const { return folder_.File("device.json"); }
  HttpReply Get(const std::string& path) const { return Http("GET", root_ + path); }
  HttpReply Send(const std::string& method, const std::string& path,
                 const std::string& body) const {
    return Http(method, root_ + path, body, {"-H", "Content-Type: application/json"});
  }
  // Runs the call in a process of its own on the server's state file and returns what it printed.
  // Tests use it both to change the state behind the server's back and to confirm that a change
  // made over HTTP reached the file.
  std::string Call(const std::string& method, const std::string& params = "{}") const {
    return Host({"call", kApi, method, params}, {"OVS_SIM_STATE=" + State()}).out;
  }

  // Declared before the server so that it is destroyed after it: the folder must outlast the
  // process that uses the state file in it.
  TempFolder folder_;
  std::unique_ptr<Server> server_;
  std::string root_;
};

TEST_F(ConsoleTest, ServesThePageAndItsFilesAsTheyAreWithTheirTypesAndSafetyHeaders) {
  struct File {
    const char* path;
    const char* source;
    const char* type;
  };
  const File files[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/index.html", "index.html", "text/html; charset=utf-8"},
      {"/console.css", "console.css", "text/css; charset=utf-8"},
      {"/console.js", "console.js", "text/javascript; charset=utf-8"},
      {"/device.js", "device.js", "text/javascript; charset=utf-8"},
      {"/icon.svg", "icon.svg", "image/svg+xml"},
  };
  for (const File& file : files) {
    SCOPED_TRACE(file.path);
    const HttpReply reply = Get(file.path);
    EXPECT_EQ(reply.status, 200);
    // The body is compared byte for byte with the source file, so a page that was altered or cut
    // short on its way fails here.
    EXPECT_EQ(reply.body, ReadFile(std::string(OVS_CONSOLE_DIR) + "/" + file.source));
    EXPECT_EQ(Header(reply, "Content-Type"), file.type);
    EXPECT_EQ(Header(reply, "Cache-Control"), "no-cache");
    EXPECT_EQ(Header(reply, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(Header(reply, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(Header(reply, "Content-Security-Policy"),
              "default-src 'self'; frame-ancestors 'none'");
  }
  // These are near misses of real paths: a name without its extension, and one that merely begins
  // like /api. They must get the JSON error, not a neighbouring page.
  for (const char* path : {"/nothing.js", "/console", "/apis/"}) {
    const HttpReply reply = Get(path);
    EXPECT_EQ(reply.status, 404) << path;
    EXPECT_THAT(Message(reply), HasSubstr("nothing is served at")) << path;
  }
}

// Framed by another site, the console or an answer could take a tricked user's clicks; taken for
// another type than it is sent as, an answer could run as a page.
TEST_F(ConsoleTest, EveryAnswerForbidsFramingAndSniffingSuccessesAndRefusalsAlike) {
  struct Asked {
    const char* method;
    const char* path;
    std::optional<std::string> body;
    std::vector<std::string> curl_args;
    int status;
  };
  // The rows pair successes with refusals made for different reasons (path, method, body, content
  // type, origin, host), since a header set on the normal way out could be missing from an early
  // refusal. HEAD needs -I because curl would otherwise wait for a body that never comes.
  const Asked asks[] = {
      {"GET", "/", std::nullopt, {}, 200},
      {"GET", "/api", std::nullopt, {}, 200},
      {"HEAD", "/api", std::nullopt, {"-I"}, 200},
      {"POST", "/api", CallBody("get"), {}, 200},
      {"POST", "/api/trace", CallBody("get"), {}, 200},
      {"POST", "/api", CallBody("nothing"), {}, 404},
      {"POST", "/api", std::string("{"), {}, 400},
      {"POST", "/api", CallBody("get"), {"-H", "Content-Type: text/plain"}, 415},
      {"POST", "/api", CallBody("get"), {"-H", "Origin: http://evil.example"}, 403},
      {"OPTIONS", "/api", std::nullopt, {}, 405},
      {"GET", "/device", std::nullopt, {}, 200},
      {"PUT", "/device", std::string("[]"), {}, 400},
      {"GET", "/api/description.json", std::nullopt, {}, 200},
      {"GET", "/api/openapi.json", std::nullopt, {}, 200},
      {"GET", "/nothing", std::nullopt, {}, 404},
      {"GET", "/", std::nullopt, {"-H", "Host: evil.example"}, 421},
  };
  for (const Asked& ask : asks) {
    SCOPED_TRACE(std::string(ask.method) + " " + ask.path + " " + std::to_string(ask.status));
    const HttpReply reply = Http(ask.method, root_ + ask.path, ask.body, ask.curl_args);
    EXPECT_EQ(reply.status, ask.status);
    EXPECT_EQ(Header(reply, "X-Frame-Options"), "DENY");
    EXPECT_EQ(Header(reply, "X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(ConsoleTest, NamesTheConsoleOnTheSecondLineWithThePortBound) {
  const Outcome stopped = server_->Stop();
  // Skips past the first newline, then takes the text up to the next. The output is read from the
  // stopped server, and the expected address is the one it really bound, not a configured one.
  const std::string second = stopped.out.substr(stopped.out.find('\n') + 1);
  EXPECT_EQ(second.substr(0, second.find('\n')), "console: " + root_ + "/");
}

TEST_F(ConsoleTest, ReadsTheDeviceAsTheStateFileAndReplacesItWithAGoodOne) {
  const HttpReply read = Get("/device");
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, ReadFile(State()));
  EXPECT_EQ(Header(read, "Content-Type"), "application/json");

  Json::Value device = ovs_test::ParseJson(read.body);
  // Each edit can be seen from outside: the registrant HXM appears in the answer of list, and the
  // hard reason under item 10 appears in the answer of check. The parsed comparison below also
  // covers ovs_running.
  device["ovs_running"] = true;
  device["registry"]["HXM"]["eth1"] = "trunk";
  device["feasibility"]["10"]["hard"].append("eth1 is in use");
  const HttpReply put = Send("PUT", "/device", sim::json::Compact(device));
  EXPECT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.body, ReadFile(State()));
  EXPECT_EQ(ovs_test::ParseJson(ReadFile(State())), device);
  EXPECT_EQ(Call("list"), "{\"success\": true, \"data\": {\"services\": [\"HXM\"]}}\n");
  EXPECT_EQ(Call("check"),
            R"({"success": false, "error": {"code": 4319, "data": {"TYPE": "DELETE", "hard": )"
            R"(["eth1 is in use"]}}})"
            "\n");
}

TEST_F(ConsoleTest, RefusesABadDeviceWithTheMemberAtFaultAndChangesNothing) {
  // Gives the device some content first, so that a refused PUT which cleared or reset the state
  // would show as a difference.
  Call("set", R"({"enable": true, "if_list": [{"ifname": "eth1", "mode": "access"}]})");
  const std::string before = ReadFile(State());
  struct Bad {
    const char* body;
    const char* message;
  };
  const Bad bads[] = {
      {R"({"ovs_running": )", "not valid JSON"},
      {"[]", "the top level must be a JSON object"},
      {R"({"ovs_running": 1})", "ovs_running must be true or false"},
      {R"({"interfaces": {"eth0.10": {"type": "vlan", "vlan_id": 5000, "lower": "eth0"}}})",
       R"(interfaces["eth0.10"].vlan_id must be a VLAN id from 1 to 4094)"},
      {R"({"registry": {"HXM": {"eth0": 1}}})", R"(registry["HXM"]["eth0"] must be a string)"},
      {R"({"feasibility": {"9": {"hard": [1]}}})", R"(feasibility["9"].hard[0] must be a string)"},
      {R"({"registry": {}, "extra": 1})", R"(unknown member "extra")"},
      // What the file could not give back as it was sent.
      {R"({"interfaces": {"v": {"type": "vlan", "vlan_id": 1, "lower": "\u0000eth0"}}})",
       R"(interfaces["v"].lower must be an interface name of 1 to 19 bytes, without NUL)"},
      {R"({"interfaces": {"v": {"type": "vlan", "vlan_id": 1, "lower": "ab\u0000cd"}}})",
       R"(interfaces["v"].lower must be an interface name of 1 to 19 bytes, without NUL)"},
      {R"({"feasibility": {"9": {"hard": ["a"]}, "09": {"hard": ["b"]}}})",
       R"(feasibility["09"] is not keyed by an item number)"},
      {R"({"registry": {"HXM\udc00": {}}})", "must be UTF-8 text, not hold a lone surrogate"},
  };
  for (const Bad& bad : bads) {
    SCOPED_TRACE(bad.body);
    const HttpReply reply = Send("PUT", "/device", bad.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_THAT(Message(reply), HasSubstr(bad.message));
    EXPECT_EQ(ReadFile(State()), before);
  }
  EXPECT_EQ(Get("/device").body, before);
}

// The tag follows the state whoever changes it: this server, another process, a hand edit.
TEST_F(ConsoleTest, TheDevicesETagFollowsEveryChangeOfTheStateAndOnlyThat) {
  const std::string first = Header(Get("/device"), "ETag");
  // The pattern is a strong tag: a quote, printable characters other than a quote, and a quote,
  // with no W/ in front.
  EXPECT_THAT(first, ::testing::MatchesRegex(R"("[!#-~]+")"));
  EXPECT_EQ(Header(Get("/device"), "ETag"), first);
  EXPECT_EQ(Header(Http("HEAD", root_ + "/device", std::nullopt, {"-I"}), "ETag"), first);

  Call("set", R"({"enable": true})");
  const std::string after_call = Header(Get("/device"), "ETag");
  EXPECT_NE(after_call, first);
  std::string text = ReadFile(State());
  // The new name has the same length as the old, quotes included, so the file keeps its size. A
  // tag drawn from the size alone would miss this edit. If the name were not in the file, replace
  // would throw.
  text.replace(text.find("\"HXM\""), 5, "\"NMS\"");
  WriteFile(State(), text);
  const HttpReply edited = Get("/device");
  EXPECT_THAT(edited.body, HasSubstr("NMS"));
  EXPECT_NE(Header(edited, "ETag"), after_call);
  EXPECT_NE(Header(edited, "ETag"), first);
}

// A client that read the device replaces it only while nobody changed it since (If-Match with
// the ETag it read); "*" and no If-Match replace whatever it holds.
TEST_F(ConsoleTest, APutWithIfMatchReplacesOnlyTheStateItNames) {
  const std::string device = R"({"ovs_running": true, "registry": {"NMS": {}}})";
  const auto put = [&](const std::string& if_match) {
    std::vector<std::string> args = {"-H", "Content-Type: application/json"};
    // An empty argument sends no If-Match at all, which is a different request from one with an
    // empty field.
    if (!if_match.empty()) args.insert(args.end(), {"-H", "If-Match: " + if_match});
    return Http("PUT", root_ + "/device", device, args);
  };
  const std::string read = Header(Get("/device"), "ETag");
  Call("set", R"({"enable": true, "if_list": [{"ifname": "eth1", "mode": "access"}]})");
  const std::string changed = ReadFile(State());
  const std::string current = Header(Get("/device"), "ETag");
  // The set above made the first tag stale. The weak form of the current tag must fail too,
  // because If-Match compares strongly; so must an unquoted value, and a list in which no member
  // matches.
  const std::vector<std::string> stale_ones = {read, "W/" + current, "\"x\"", "x",
                                               read + ", W/" + current};
  for (const std::string& stale : stale_ones) {
    SCOPED_TRACE(stale);
    const HttpReply refused = put(stale);
    EXPECT_EQ(refused.status, 412);
    EXPECT_EQ(ovs_test::ParseJson(refused.body)["success"], false);
    EXPECT_THAT(Message(refused), HasSubstr("the device changed since it was read"));
    EXPECT_EQ(ReadFile(State()), changed);
  }
  const std::vector<std::string> matching_ones = {current, "\"x\", " + current, "*", ""};
  for (const std::string& matching : matching_ones) {
    SCOPED_TRACE(matching);
    // The round before replaced the state, so the old text is put back to make the current tag
    // match again. This relies on equal content giving an equal tag, even though the file was
    // written anew.
    WriteFile(State(), changed);
    const HttpReply replaced = put(matching);
    EXPECT_EQ(replaced.status, 200) << replaced.body;
    EXPECT_EQ(replaced.body, ReadFile(State()));
    EXPECT_EQ(Header(replaced, "ETag"), Header(Get("/device"), "ETag"));
    EXPECT_NE(Header(replaced, "ETag"), current);
  }
  EXPECT_EQ(Call("list"), "{\"success\": true, \"data\": {\"services\": [\"NMS\"]}}\n");
}

// The device's new state is a client's JSON, held to JSON's letter, though a hand edit of the
// file may have comments and trailing commas.
TEST_F(ConsoleTest, APutOfTextThatIsNotStrictlyJsonChangesNothing) {
  const std::string before = ReadFile(State());
  // Offsets count from zero. In the tab case the text before the tab is 16 bytes long, so the tab
  // is byte 16; in the last case the object takes bytes 0 to 20 and the NUL is byte 21. That NUL
  // is appended to a std::string because a plain literal would end at it.
  for (const auto& [text, message] : std::initializer_list<std::pair<std::string, const char*>>{
           {"", "the request body is empty"},
           {R"({"ovs_running": true,})", "byte 21: a comma before '}'"},
           {"{\"ovs_running\": true} // on", "byte 22: it has a comment"},
           {"{\"registry\": {\"N\tMS\": {}}}", "byte 16: a control character inside a string"},
           {std::string(R"({"ovs_running": true})") + '\0',
            "byte 21: a NUL byte after the value"}}) {
    SCOPED_TRACE(text);
    const HttpReply reply = Http("PUT", root_ + "/device", text);
    EXPECT_EQ(reply.status, 400);
    EXPECT_THAT(Message(reply), HasSubstr(message));
    EXPECT_EQ(ReadFile(State()), before);
  }
}

// The preconditions as RFC 9110 has them: "*" stands alone or the field is malformed (400),
// If-None-Match refuses a state it names, weakly compared, and "*" refuses the device there is.
TEST_F(ConsoleTest, APutHoldsToIfNoneMatchAndRefusesAStarInAList) {
  const std::string device = R"({"ovs_running": true, "registry": {"NMS": {}}})";
  const std::string before = ReadFile(State());
  const std::string current = Header(Get("/device"), "ETag");
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    int status;
    const char* message;
  };
  // The lists with a star hold a plain tag that would otherwise decide the matter, so 400 shows
  // that the form is judged before the match. Two If-Match fields count as one list. The last row
  // passes If-Match and must still be refused by If-None-Match.
  const Case cases[] = {
      {"StarInAList", {"If-Match: \"x\", *"}, 400, "If-Match lists * beside other values"},
      {"StarInASecondField",
       {"If-Match: \"x\"", "If-Match: *"},
       400,
       "If-Match lists * beside other values"},
      {"NoneMatchStarInAList",
       {"If-None-Match: *, " + current},
       400,
       "If-None-Match lists * beside other values"},
      {"NoneMatchStar", {"If-None-Match: *"}, 412, "the device exists"},
      {"NoneMatchCurrent", {"If-None-Match: \"x\", " + current}, 412, "If-None-Match names"},
      {"NoneMatchCurrentWeakly", {"If-None-Match: W/" + current}, 412, "If-None-Match names"},
      {"MatchCurrentNoneMatchStar",
       {"If-Match: " + current, "If-None-Match: *"},
       412,
       "the device exists"},
  };
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.name);
    std::vector<std::string> args = {"-H", "Content-Type: application/json"};
    // Each entry gets its own -H, so two If-Match entries travel as two separate fields instead of
    // one joined list.
    for (const std::string& header : refused.headers) args.insert(args.end(), {"-H", header});
    const HttpReply reply = Http("PUT", root_ + "/device", device, args);
    EXPECT_EQ(reply.status, refused.status) << reply.body;
    EXPECT_THAT(Message(reply), HasSubstr(refused.message));
    EXPECT_EQ(ReadFile(State()), before);
  }
  // Both conditions hold here: If-Match names the current state, and neither tag in If-None-Match
  // does. It proves that the refusals above came from the conditions and not from the body.
  const HttpReply replaced = Http("PUT", root_ + "/device", device,
                                  {"-H", "Content-Type: application/json", "-H",
                                   "If-Match: " + current, "-H", "If-None-Match: \"x\", W/\"y\""});
  EXPECT_EQ(replaced.status, 200) << replaced.body;
  EXPECT_THAT(ReadFile(State()), HasSubstr("NMS"));
}

// Another site's page in the developer's browser may send these requests too; it is refused
// as POST /api refuses it, and the device stays as it was. The console's own origin passes.
TEST_F(ConsoleTest, RefusesChangesFromAnotherOriginOrNotSentAsJson) {
  const std::string before = ReadFile(State());
  const std::string device = R"({"ovs_running": true})";
  struct Refused {
    const char* method;
    const char* path;
    std::string body;
    std::vector<std::string> headers;
    int status;
  };
  // Each row's headers must hold the -H and then the header text, because the trace below prints
  // the second entry. "Origin: null" is what browsers send for a page without an origin of its
  // own, such as a sandboxed frame, and it must not pass as no origin.
  const Refused refusals[] = {
      {"PUT", "/device", device, {"-H", "Origin: http://attacker.example"}, 403},
      {"PUT", "/device", device, {"-H", "Content-Type: text/plain"}, 415},
      {"PUT", "/device", device, {"-H", "Origin: null"}, 403},
      {"POST",
       "/api/trace",
       CallBody("set", R"({"enable": true})"),
       {"-H", "Origin: http://attacker.example"},
       403},
      {"POST",
       "/api/trace",
       CallBody("set", R"({"enable": true})"),
       {"-H", "Content-Type: application/x-www-form-urlencoded"},
       415},
  };
  for (const Refused& refused : refusals) {
    SCOPED_TRACE(std::string(refused.method) + " " + refused.path + " " + refused.headers[1]);
    const HttpReply reply =
        Http(refused.method, root_ + refused.path, refused.body, refused.headers);
    EXPECT_EQ(reply.status, refused.status);
    EXPECT_FALSE(Message(reply).empty());
    EXPECT_EQ(ReadFile(State()), before);
  }
  const HttpReply own = Http("PUT", root_ + "/device", device, {"-H", "Origin: " + root_});
  EXPECT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(ovs_test::ParseJson(ReadFile(State()))["ovs_running"], true);
}

// A state file of about size bytes: a registrant with as many interfaces as it takes.
std::string DeviceOfSize(std::size_t size) {
  // Entries are added until the text reaches the size, so the result runs past it by at most part
  // of one entry and the three closing braces. For a size of 30, the opening is 22 characters, one
  // entry of 15 makes 37, and the braces make 40. The counter keeps the interface names distinct.
  std::string text = R"({"registry": {"BIG": {)";
  for (int i = 0; text.size() < size; ++i)
    text += (i == 0 ? "" : ", ") + std::string("\"if") + std::to_string(i) + R"(": "access")";
  return text + "}}}";
}

TEST_F(ConsoleTest, TakesADeviceAsLargeAsAStateFileMayBeAndNoLarger) {
  const HttpReply large = Send("PUT", "/device", DeviceOfSize(std::size_t{1024} * 1024));
  EXPECT_EQ(large.status, 200) << large.body.substr(0, 200);
  EXPECT_EQ(Get("/device").body, ReadFile(State()));

  const std::string before = ReadFile(State());
  // One byte over the limit, and only spaces, so it is not JSON either. The answer must be 413 and
  // not 400, which shows that the size is judged before the text is parsed.
  const HttpReply over = Send("PUT", "/device", std::string(kMaxStateFileBytes + 1, ' '));
  EXPECT_EQ(over.status, 413);
  EXPECT_THAT(Message(over), HasSubstr("over " + std::to_string(kMaxStateFileBytes) + " bytes"));
  EXPECT_EQ(ReadFile(State()), before);
}

// A device body takes many times its size once parsed, so one is taken in at a time: another
// PUT /device meanwhile is answered 503 before its body is read, and the next one after the
// first is answered is served.
TEST_F(ConsoleTest, OnePutOfTheDeviceIsTakenInAtATimeAndTheOthersAreToldToRetry) {
  const std::string body = R"({"registry": {"NMS": {}}})";
  Connection first(*server_);
  // Only the headers go out at first. The 100 Continue that comes back proves that the server has
  // started to take this body in, so the second PUT is sure to meet it without any sleep.
  ASSERT_TRUE(first.Send(RawRequest(*server_, "PUT", "/device",
                                    {"Content-Type: application/json", "Expect: 100-continue",
                                     "Content-Length: " + std::to_string(body.size())})));
  ASSERT_THAT(first.Read(std::chrono::seconds(5)), ::testing::StartsWith("HTTP/1.1 100 Continue"));
  // Leaves the body short of its Content-Length, which keeps the first request open while the
  // others are made.
  ASSERT_TRUE(first.Send(body.substr(0, 5)));

  const HttpReply busy = Send("PUT", "/device", R"({"ovs_running": true})");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(Header(busy, "Retry-After"), "1");
  EXPECT_THAT(Message(busy), HasSubstr("another PUT /device"));
  EXPECT_EQ(Get("/device").status, 200);  // readers are not held

  ASSERT_TRUE(first.Send(body.substr(5)));
  // The first answer has to be read before the next PUT is sent; until then that PUT could still
  // be told to retry.
  EXPECT_THAT(first.Read(std::chrono::seconds(5)), ::testing::StartsWith("HTTP/1.1 200"));
  EXPECT_EQ(Send("PUT", "/device", R"({"ovs_running": true})").status, 200);
  EXPECT_EQ(ovs_test::ParseJson(ReadFile(State()))["ovs_running"], true);
}

// While it lives, processes started get a limit on the size of the files they write, and
// SIGXFSZ ignored: a write past it fails as it would on a full disk.
class FileSizeLimit {
 public:
  // Limits and ignored signals pass to child processes, which is how they reach a server started
  // from here. Left at its default, SIGXFSZ would kill the writer instead of letting the write
  // fail. Only the soft limit is lowered, since an unprivileged process could not raise a lowered
  // hard limit again in the destructor.
  explicit FileSizeLimit(rlim_t bytes) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    const rlimit limit{bytes, saved_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, signal_);
  }
  // A copy would restore the limit and the signal a second time, possibly while the original is
  // still in force.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*signal_)(int);
};

// A failed save is the server's failure, not the client's, whichever request made it; and the
// message names the file by its file name, not by the folders a link leads through.
TEST_F(ConsoleTest, AFailedSaveIsAServerFailureForPutAsForSetAndNamesOnlyTheFilesName) {
  const std::string hidden = folder_.File("private-dir");
  ASSERT_TRUE(std::filesystem::create_directory(hidden));
  const std::string link = folder_.File("link.json");
  std::filesystem::create_symlink(hidden + "/target.json", link);
  // Declared outside the block so that the server outlives the limit: it keeps the 16 KiB it
  // inherited, while this process can write files freely again.
  std::unique_ptr<Server> server;
  {
    const FileSizeLimit limit(rlim_t{16} * 1024);
    server = std::make_unique<Server>(std::vector<std::string>{"--state", link});
  }
  ASSERT_FALSE(server->Url().empty()) << server->Stop().err;
  const std::string before = ReadFile(link);
  std::string if_list = "[";
  for (int i = 0; i < 1000; ++i)
    if_list += std::string(i == 0 ? "" : ", ") + R"({"ifname": "if)" + std::to_string(i) +
               R"(", "mode": "access"})";
  // Cuts the last segment off the server's URL, which is that of /api, to reach /device on the
  // same server. The fixture's own server runs on another state file and plays no part here.
  const std::string base = server->Url().substr(0, server->Url().rfind('/'));
  const HttpReply replies[] = {
      Http("PUT", base + "/device", DeviceOfSize(std::size_t{32} * 1024)),
      Http("POST", server->Url(),
           CallBody("set", R"({"enable": true, "if_list": )" + if_list + "]}")),
  };
  for (const HttpReply& reply : replies) {
    EXPECT_EQ(reply.status, 500) << reply.body;
    // The save fails on a temporary file next to the link's target, so the old state must still be
    // readable through the link afterwards. The name is that of the resolved target, but without
    // the folder it lies in.
    EXPECT_THAT(Message(reply), HasSubstr("target.json.tmp: File too large"));
    EXPECT_THAT(reply.body, ::testing::Not(HasSubstr("private-dir")));
    EXPECT_THAT(reply.body, ::testing::Not(HasSubstr("exception out of")));
    EXPECT_EQ(ReadFile(link), before);
  }
  EXPECT_THAT(Message(replies[1]),
              ::testing::StartsWith("the simulated device could not use its state file"));
  // A hand edit that does not parse is the device's fault too, met by any call.
  WriteFile(hidden + "/target.json", R"({"ovs_running": true,})");
  const HttpReply unparsed = Http("POST", server->Url(), CallBody("get"));
  EXPECT_EQ(unparsed.status, 500);
  EXPECT_THAT(Message(unparsed),
              ::testing::StartsWith("the simulated device could not use its state file: "));
  EXPECT_THAT(Message(unparsed), HasSubstr("link.json: not valid JSON"));
}

struct Traced {
  int status;
  std::string reply;
  std::vector<std::string> calls;
  std::vector<std::string> log;
};

// Splits the answer of /api/trace into its parts. The reply is compacted to text so that it can be
// compared with a command-line answer brought to the same form. A member that is absent is null,
// and looping over null adds nothing.
Traced Trace(const std::string& url, const std::string& body) {
  const HttpReply http = Http("POST", url + "/trace", body);
  const Json::Value answer = ovs_test::ParseJson(http.body);
  Traced traced{http.status, sim::json::Compact(answer["reply"]), {}, {}};
  for (const Json::Value& call : answer["calls"]) traced.calls.push_back(call.asString());
  for (const Json::Value& line : answer["log"]) traced.log.push_back(line.asString());
  return traced;
}

TEST_F(ConsoleTest, TracesACallWithItsPlatformCallsAndLogLinesAndTheReplyOfApi) {
  struct Case {
    const char* method;
    const char* params;
    const char* call;  // a platform call made
    std::size_t log_lines;
  };
  // An empty call text means that no particular platform call is looked for, though at least one
  // must still be recorded. The refused set is the only row that logs.
  const Case cases[] = {
      {"set", R"({"enable": "yes"})", "", 1},
      {"set", R"({"enable": true, "if_list": [{"ifname": "eth0.10", "mode": "access"}]})",
       "VANTNetVlanGet(", 0},
      {"check", "{}", "KIVOFeasibilityCheck(", 0},
      {"list", "{}", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    const Traced traced = Trace(server_->Url(), CallBody(c.method, c.params));
    EXPECT_EQ(traced.status, 200);
    // The command-line call repeats the request on the state that the traced one left behind, so
    // these cases must be ones that give the same answer twice.
    EXPECT_EQ(traced.reply, sim::json::Compact(ovs_test::ParseJson(Call(c.method, c.params))));
    EXPECT_FALSE(traced.calls.empty());
    if (*c.call != '\0') {
      EXPECT_THAT(traced.calls, ::testing::Contains(HasSubstr(c.call)));
    }
    EXPECT_EQ(traced.log.size(), c.log_lines);
  }
  const Traced refused = Trace(server_->Url(), CallBody("set", R"({"enable": "yes"})"));
  // Asserted fatally because the next line reads the first entry.
  ASSERT_EQ(refused.log.size(), 1u);
  EXPECT_THAT(refused.log[0], ::testing::MatchesRegex(
                                  "err: ovs_handler.cpp:[0-9]+ The input param enable is invalid"));
  // The line still reaches the system log.
  EXPECT_THAT(server_->Stop().err, HasSubstr("The input param enable is invalid"));
}

TEST_F(ConsoleTest, TracesAHostFailureAsApiAnswersIt) {
  const Traced unknown = Trace(server_->Url(), R"({"api": "KIVO.Nope", "method": "get"})");
  EXPECT_EQ(unknown.status, 404);
  // The reply is JSON text here, so the quotes around the name are still escaped.
  EXPECT_THAT(unknown.reply, HasSubstr(R"(no API \"KIVO.Nope\")"));
  EXPECT_TRUE(unknown.calls.empty());
  const HttpReply bad = Http("POST", server_->Url() + "/trace", "{");
  EXPECT_EQ(bad.status, 400);
}

// Two clients trace calls at once, each many times; every trace holds the calls and lines of
// its own call only, the same as when that call is traced alone.
TEST_F(ConsoleTest, TwoConcurrentTracedCallsEachGetOnlyTheirOwn) {
  constexpr int kRounds = 20;
  // The first call is refused for its parameter and the second only checks, so repeating them
  // should leave the state as it is and each round should match the trace taken alone.
  const std::string bodies[] = {CallBody("set", R"({"enable": "yes"})"), CallBody("check")};
  std::vector<Traced> alone;
  for (const std::string& body : bodies) alone.push_back(Trace(server_->Url(), body));
  // Makes sure that a mix-up would show: the two calls must differ in their platform calls, and
  // just one of them may log a line.
  ASSERT_NE(alone[0].calls, alone[1].calls);
  ASSERT_EQ(alone[0].log.size(), 1u);
  ASSERT_TRUE(alone[1].log.empty());

  // The outer vector has its final size before the threads start, and each thread appends only to
  // the element with its own index, so no lock is needed.
  std::vector<std::vector<Traced>> traces(2);
  ovs_test::InThreads(2, [&](int client) {
    for (int i = 0; i < kRounds; ++i)
      traces[client].push_back(Trace(server_->Url(), bodies[client]));
  });
  for (std::size_t client = 0; client < 2; ++client) {
    for (const Traced& traced : traces[client]) {
      EXPECT_EQ(traced.calls, alone[client].calls) << client;
      EXPECT_EQ(traced.log, alone[client].log) << client;
    }
  }
}

}  // namespace
}  // namespace host_test

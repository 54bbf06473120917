// webapi-host serve through a real HTTP client: the methods end to end, the host's own
// failures, the access log, stopping, and the state file it shares with call and with other
// servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "ovs_test.h"
#include "serve_support.h"

namespace host_test {
namespace {

// Every step runs against the state the steps before it left, so the order of the table matters:
// check answers CREATE while nothing is registered and DELETE once a set has enabled OVS, and the
// last list is empty because the set before it disabled OVS again.
TEST_F(ServeTest, AnswersTheFourMethodsWithTheRepliesThatCallPrints) {
  Server server({"--state", State()});
  // An empty Url means that the server did not start. The streamed text is evaluated only when the
  // assertion fails, so Stop runs here only in that case, to fetch what the server wrote on
  // standard error.
  ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
  struct Step {
    const char* method;
    const char* params;
    const char* reply;
  };
  const Step session[] = {
      {"get", "", R"({"success": true, "data": {"enable_ovs": false}})"},
      {"check", "", R"({"success": true, "data": {"TYPE": "CREATE"}})"},
      {"set", R"({"enable": true, "if_list": [{"ifname": "eth0.10", "mode": "access"},
                                             {"ifname": "br0", "mode": "trunk"}]})",
       R"({"success": true, "data": null})"},
      {"list", "{}", R"({"success": true, "data": {"services": ["HXM"]}})"},
      {"get", "", R"({"success": true, "data": {"enable_ovs": true}})"},
      {"check", "", R"({"success": true, "data": {"TYPE": "DELETE"}})"},
      {"set", R"({"enable": "yes"})",
       R"({"success": false, "error": {"code": 4302, "data": null}})"},
      {"set", R"({"enable": false})", R"({"success": true, "data": null})"},
      {"list", "", R"({"success": true, "data": {"services": []}})"},
  };
  for (const Step& step : session) {
    SCOPED_TRACE(std::string(step.method) + " " + step.params);
    const HttpReply reply = Post(server, CallBody(kApi, step.method, step.params));
    // The status is 200 even for the set refused with code 4302: an error the module answers
    // itself is a normal reply over HTTP, and other statuses are left to the host's own failures.
    EXPECT_EQ(reply.status, 200);
    // The body is compared as text and not as parsed JSON, so spacing, member order and the single
    // closing newline all count.
    EXPECT_EQ(reply.body, std::string(step.reply) + "\n");
    EXPECT_NE(reply.headers.find("Content-Type: application/json"), std::string::npos);
  }
  // The session ended with nothing registered, so what the file holds next comes from this set
  // alone. The VLAN eth0.10 must be recorded under eth0, the interface beneath it, with the mode
  // given for the VLAN.
  Post(server, CallBody(kApi, "set", R"({"enable": true, "if_list": [
                                       {"ifname": "eth0.10", "mode": "access"}]})"));
  // The file is read while the server still runs: a set that has been answered must already be in
  // the file, not left for the stop to write.
  EXPECT_EQ(ovs_test::ParseJson(ReadFile(State()))["registry"],
            ovs_test::ParseJson(R"({"HXM": {"eth0": "access"}})"));
  for (const char* method : {"get", "list", "check"}) {
    EXPECT_EQ(Post(server, CallBody(kApi, method)).body, Call(method).out) << method;
  }
}

// Sets one after another each save once, and one refused saves nothing: at the stop, serve
// prints the commit cycles it counted, none back to back.
TEST_F(ServeTest, PrintsTheCommitCyclesItCountedWhenItStops) {
  Server server({"--state", State()});
  // Of the three sets the first and the last change the state, and the middle one is refused for
  // its string, hence saves=2 below.
  for (const char* params : {R"({"enable": true})", R"({"enable": "yes"})", R"({"enable": false})"})
    Post(server, CallBody(kApi, "set", params));
  const Outcome stopped = server.Stop();
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  // Two sets over two saves give sets_a_save=1.0. Post returns with the reply before the next set
  // is sent, so no set waits behind a running save, and the cycle count and both of its times stay
  // zero. The write time differs from run to run and is matched by shape.
  EXPECT_THAT(stopped.err, ::testing::ContainsRegex(
                               "webapi-host: commit cycles: saves=2 sets_a_save=1\\.0 cycles=0 "
                               "cycle_us=0\\.0 gap_us=0\\.0 write_us=[0-9.]+ .*\n"));
}

TEST_F(ServeTest, ListsEveryApiWithItsMethodsInTableOrderAndTheirIntegers) {
  Server server(Serving());
  const HttpReply reply = Http("GET", server.Url());
  EXPECT_EQ(reply.status, 200);
  // The summaries are taken from the description file itself, so rewording one there does not
  // break this test.
  const Json::Value described = ovs_test::ParseJson(ReadFile(OVS_DESCRIPTION))["methods"];
  Json::Value expected = ovs_test::ParseJson(R"({"success": true, "data":
    {"apis": [
      {"api": "KIVO.Core.Network.OVS", "methods": [{"method": "list", "flags": 1},
        {"method": "set", "flags": 1}, {"method": "get", "flags": 1},
        {"method": "check", "flags": 1}]},
      {"api": "Test.Registrar", "methods": [{"method": "register", "flags": 7},
        {"method": "answer_twice", "flags": 2}]},
      {"api": "Test.Faults", "methods": [{"method": "throw", "flags": 0},
        {"method": "throw_int", "flags": 0}]}]}})");
  // The described API's methods carry their summaries; the test modules have no description.
  for (Json::Value& method : expected["data"]["apis"][0]["methods"])
    method["summary"] = described[method["method"].asString()]["summary"];
  // Arrays compare in order, which pins the order of the APIs and of their methods. An additional
  // member fails too, such as a summary on a method of a test module.
  EXPECT_EQ(ovs_test::ParseJson(reply.body), expected);
}

// A valid get request of exactly size bytes. The params are handed to CallBody with their string
// still open; the filler and the tail then close the string, the params and the request. The size
// must be at least that of start and tail together, since the subtraction is unsigned and would
// wrap.
std::string Padded(std::size_t size) {
  const std::string head = CallBody(kApi, "get", R"({"pad": ")");
  const std::string tail = "\"}}";
  const std::string start = head.substr(0, head.size() - 1);  // without the closing brace
  return start + std::string(size - start.size() - tail.size(), 'a') + tail;
}

TEST_F(ServeTest, AnswersEachHostFailureWithItsStatusAndKeepsServing) {
  Server server(Serving());
  ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
  const std::string chunked = "Transfer-Encoding: chunked";
  // A body of std::nullopt sends none at all. The bodies of 65537 bytes are valid requests one
  // byte over the limit, so their size alone can cause the 413; the chunked one announces no
  // length beforehand. The messages are parts of the expected text, not the whole of it.
  const HostFailure failures[] = {
      {"MalformedBody", "POST", "/api", "{\"api\":", {}, 400, "the request body is not valid JSON"},
      {"NoBody", "POST", "/api", std::nullopt, {}, 400, "the request body is empty"},
      {"BodyNotAnObject", "POST", "/api", "[1]", {}, 400, "the request body must be a JSON object"},
      {"NoApi", "POST", "/api", R"({"method": "get"})", {}, 400, R"(needs "api", a string)"},
      {"MethodNotAString",
       "POST",
       "/api",
       R"({"api": "A", "method": 1})",
       {},
       400,
       R"(needs "method", a string)"},
      {"ParamsNotAnObject",
       "POST",
       "/api",
       CallBody(kApi, "get", "[1]"),
       {},
       400,
       R"("params" must be a JSON object)"},
      {"UnknownMember",
       "POST",
       "/api",
       R"({"api": "A", "method": "get", "parms": {}})",
       {},
       400,
       R"(unknown member "parms")"},
      {"NoSuchApi", "POST", "/api", CallBody("KIVO.Nope", "get"), {}, 404, R"(no API "KIVO.Nope")"},
      {"NoSuchMethod", "POST", "/api", CallBody(kApi, "put"), {}, 404, R"(has no method "put")"},
      {"NoSuchPath", "GET", "/apis", std::nullopt, {}, 404, "nothing is served at /apis"},
      {"Put", "PUT", "/api", CallBody(kApi, "get"), {}, 405, "PUT is not served at /api"},
      {"Delete", "DELETE", "/api", std::nullopt, {}, 405, "DELETE is not served at /api"},
      {"Trace", "TRACE", "/api", std::nullopt, {}, 405, "TRACE is not served at /api"},
      {"BodyOverLimit",
       "POST",
       "/api",
       Padded(65537),
       {},
       413,
       "the request body is over 65536 bytes"},
      {"ChunkedBodyOverLimit",
       "POST",
       "/api",
       Padded(65537),
       {"-H", chunked},
       413,
       "the request body is over 65536 bytes"},
      {"ExceptionOutOfTheModule",
       "POST",
       "/api",
       CallBody("Test.Faults", "throw"),
       {},
       500,
       "exception out of Test.Faults.throw (module libtest_registrar.so): the registrar broke"},
      {"SomethingElseOutOfTheModule",
       "POST",
       "/api",
       CallBody("Test.Faults", "throw_int"),
       {},
       500,
       "out of Test.Faults.throw_int (module libtest_registrar.so) that is not a std::exception"},
      {"AnsweredTwice",
       "POST",
       "/api",
       CallBody("Test.Registrar", "answer_twice"),
       {},
       500,
       "Test.Registrar.answer_twice answered 2 times instead of once"},
  };
  // Cutting the URL at its last slash drops "/api" and leaves scheme, address and port, so that
  // paths such as /apis can be tried as well.
  const std::string root = server.Url().substr(0, server.Url().rfind('/'));
  for (const HostFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    const HttpReply reply =
        Http(failure.method, root + failure.path, failure.body, failure.curl_args);
    EXPECT_EQ(reply.status, failure.status);
    const Json::Value answer = ovs_test::ParseJson(reply.body);
    // getMemberNames gives the names sorted, hence "error" before "success". Comparing the full
    // list shows that a host failure holds a message and nothing else, unlike a module's error
    // with its code and data.
    EXPECT_EQ(answer.getMemberNames(), (std::vector<std::string>{"error", "success"}));
    EXPECT_EQ(answer["success"], false);
    EXPECT_EQ(answer["error"].getMemberNames(), std::vector<std::string>{"message"});
    EXPECT_THAT(answer["error"]["message"].asString(), ::testing::HasSubstr(failure.message));
    // HTTP requires a 405 reply to name the methods that are allowed.
    if (failure.status == 405) {
      EXPECT_THAT(reply.headers, ::testing::HasSubstr("Allow: GET, POST"));
    }
    // One server takes the whole table, so a good call after each failure shows which of them, if
    // any, broke it.
    EXPECT_EQ(Post(server, CallBody(kApi, "get")).status, 200) << "after " << failure.name;
  }
}

// The accepting side of the limit: 65536 bytes pass here, while 65537 are refused among the host
// failures. The chunked way matters because the size is then known only as the body arrives.
TEST_F(ServeTest, TakesABodyOfExactly64KiBInOneOrInChunks) {
  Server server(Serving());
  const char* const ways[] = {"Content-Length: 65536", "Transfer-Encoding: chunked"};
  for (const char* way : ways) {
    const HttpReply reply = Http("POST", server.Url(), Padded(65536), {"-H", way});
    EXPECT_EQ(reply.status, 200) << way << ": " << reply.body;
  }
}

// "METHOD PATH CALL STATUS" of an access-log line "METHOD PATH CALL STATUS MICROSECONDSus";
// empty for any other line.
std::string AccessEntry(const std::string& line) {
  std::istringstream fields(line);
  std::string method, path, call, status, elapsed, more;
  // Exactly five fields make an entry. A sixth rules the line out, which drops longer lines such
  // as the commit counts printed at the stop.
  if (!(fields >> method >> path >> call >> status >> elapsed) || fields >> more) return "";
  // For "153us" the first character that is no digit is at 3, which is the size 5 less 2, and the
  // rest is "us". "us" alone is too short, and "15ms" fails on its suffix.
  const bool timed = elapsed.size() > 2 &&
                     elapsed.find_first_not_of("0123456789") == elapsed.size() - 2 &&
                     elapsed.compare(elapsed.size() - 2, 2, "us") == 0;
  const bool a_status = status.size() == 3 && status.find_first_not_of("0123456789") == status.npos;
  // The elapsed time is checked for its form but left out of the result, since it differs on every
  // run and could not be compared.
  return timed && a_status ? method + " " + path + " " + call + " " + status : "";
}

TEST_F(ServeTest, LogsOneLinePerRequestWithMethodPathCallStatusAndMicroseconds) {
  Server server(Serving());
  Post(server, CallBody(kApi, "get"));
  Post(server, CallBody("KIVO.Nope", "get"));
  Http("GET", server.Url());
  Http("PUT", server.Url(), "{}");
  // The log is read after the stop, when the server can add no more lines to it.
  const Outcome stopped = server.Stop();
  // A multiset keeps duplicates, so a request logged twice fails the test, while the order of the
  // lines is left open. A request that names no method call to the host, such as the GET, is
  // expected with "-" in the call's place.
  std::multiset<std::string> requests;
  std::istringstream lines(stopped.err);
  for (std::string line; std::getline(lines, line);) {
    const std::string entry = AccessEntry(line);
    if (!entry.empty()) requests.insert(entry);
  }
  EXPECT_EQ(requests, (std::multiset<std::string>{"POST /api KIVO.Core.Network.OVS.get 200",
                                                  "POST /api KIVO.Nope.get 404", "GET /api - 200",
                                                  "PUT /api - 405"}))
      << stopped.err;
}

TEST_F(ServeTest, NamesTheAddressBoundAndStopsCleanlyOnSigintAndSigterm) {
  for (const int signal : {SIGINT, SIGTERM}) {
    Server server(Serving());
    SCOPED_TRACE(server.FirstLine());
    // MatchesRegex must match the whole line, and the port may not begin with 0, so the line has
    // to give a real port a client can use.
    EXPECT_THAT(
        server.FirstLine(),
        ::testing::MatchesRegex(R"(webapi-host serving http://127\.0\.0\.1:[1-9][0-9]*/api)"));
    EXPECT_EQ(Post(server, CallBody(kApi, "get")).status, 200);
    const Outcome stopped = server.Stop(signal);
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_THAT(stopped.err, ::testing::HasSubstr(signal == SIGINT ? "stopped by SIGINT"
                                                                   : "stopped by SIGTERM"));
    EXPECT_THAT(stopped.out, ::testing::HasSubstr("curl -sS " + server.Url()));
  }
}

// A test ended by a signal, with no chance to stop its server, still leaves no server behind.
TEST_F(ServeTest, EndsWithTheTestThatStartedIt) {
  // The child starts the server, and its memory is not shared with this process, so the URL has to
  // come back through a pipe.
  int url_pipe[2];
  ASSERT_EQ(pipe(url_pipe), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    close(url_pipe[0]);
    // The server's own files in the test's folder, which outlives this process.
    setenv("TEST_TMPDIR", folder_.File("").c_str(), 1);
    Server server(Serving());
    const std::string url = server.Url() + "\n";
    // _exit ends the child without running the destructors and exit handlers it copied from the
    // test program.
    if (write(url_pipe[1], url.data(), url.size()) < 0) _exit(1);
    // The child waits here, still owning the server, until SIGKILL ends it. That signal cannot be
    // caught, so the Server destructor never gets to stop anything.
    pause();
  }
  // With the parent's own write end left open, the read below could never see the end of the pipe
  // if the child died before writing.
  close(url_pipe[1]);
  std::string url;
  // The newline marks the end of the URL, because the waiting child keeps its end of the pipe open
  // and no end of file would come.
  for (char c; read(url_pipe[0], &c, 1) == 1 && c != '\n';) url += c;
  close(url_pipe[0]);
  ASSERT_FALSE(url.empty());
  // Shows that the server answered before the kill; without this, the silence expected below would
  // prove nothing.
  EXPECT_EQ(Http("GET", url).status, 200);
  kill(test, SIGKILL);
  waitpid(test, nullptr, 0);
  // Starts at 200 so that the loop is entered; 0 stands for no reply at all. The 250 tries with
  // 100 ms between them give the server at least 25 seconds to end.
  int status = 200;
  for (int tries = 0; tries < 250 && status != 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = Http("GET", url).status;
  }
  EXPECT_EQ(status, 0) << "the server of a test killed still answers at " << url;
}

// A server that cannot start exits 2 with one line saying why; one that starts all the same is
// stopped, and fails the test.
::testing::AssertionResult RefusesToStart(Server& server, const std::string& message) {
  // Stopped before anything is judged, so a server that did start is not left running on any of
  // the returns.
  const Outcome stopped = server.Stop();
  if (!server.Url().empty()) return ::testing::AssertionFailure() << "it started";
  if (stopped.status != 2) return ::testing::AssertionFailure() << "exit status " << stopped.status;
  // The first newline must be the last character, which holds the output to one line. Empty output
  // is caught by the search for the message, as long as that message is not empty.
  if (stopped.err.find(message) == std::string::npos ||
      stopped.err.find('\n') != stopped.err.size() - 1) {
    return ::testing::AssertionFailure() << "it said: " << stopped.err;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ServeTest, RefusesToStartOnBadUsage) {
  struct Refusal {
    std::vector<std::string> args;
    const char* message;
  };
  // The addresses fail for different reasons: a host name in place of an address, no port at all,
  // and 65536, one above the highest port.
  const Refusal refusals[] = {
      {{"--state", State(), "now"}, "serve takes no argument \"now\""},
      {{"--state", State(), "--listen", "localhost:8080"}, "--listen takes ADDR:PORT"},
      {{"--state", State(), "--listen=127.0.0.1"}, "--listen takes ADDR:PORT"},
      {{"--state", State(), "--listen", "127.0.0.1:65536"}, "--listen takes ADDR:PORT"},
      {{"--state", State(), "--module", "/nonexistent/libx.so"},
       "cannot load module: /nonexistent/libx.so"},
      {{"--state"}, "--state needs a FILE"},
      {{}, "no place for the state file"},
  };
  for (const Refusal& refusal : refusals) {
    Server server(refusal.args);
    EXPECT_TRUE(RefusesToStart(server, refusal.message)) << refusal.message;
  }
}

TEST_F(ServeTest, RefusesAnAddressThatAnotherServerHolds) {
  Server first(Serving());
  ASSERT_FALSE(first.Url().empty()) << first.Stop().err;
  // The second server shares the state file as well, which two servers may do, so the address is
  // all that can stop it.
  Server second({"--state", State(), "--listen", first.Address()});
  EXPECT_TRUE(RefusesToStart(second, "cannot listen on " + first.Url() +
                                         ": Address already in use; another program holds the "
                                         "port: pick another with --listen 127.0.0.1:PORT"));
}

TEST_F(ServeTest, ARegistrationThroughServeIsSeenByCallAndTheReverse) {
  Server server({"--state", State()});
  EXPECT_EQ(Post(server, CallBody(kApi, "set", R"({"enable": true})")).status, 200);
  EXPECT_EQ(Call("list").out, "{\"success\": true, \"data\": {\"services\": [\"HXM\"]}}\n");
  EXPECT_EQ(Call("get").out, "{\"success\": true, \"data\": {\"enable_ovs\": true}}\n");
  EXPECT_EQ(Call("set", R"({"enable": false})").status, 0);
  // The server was already running when call changed the file, so this reply must come from the
  // file and not from what the server itself last wrote.
  EXPECT_EQ(Post(server, CallBody(kApi, "list")).body,
            "{\"success\": true, \"data\": {\"services\": []}}\n");
  EXPECT_EQ(Post(server, CallBody(kApi, "get")).body,
            "{\"success\": true, \"data\": {\"enable_ovs\": false}}\n");
}

// Over HTTP the file is named by its file name alone, so that no reply tells another where this
// machine keeps its files; call and the server's own standard error name the whole path.
TEST_F(ServeTest, ReportsACorruptStateFileByNameAndNeverReplacesIt) {
  const std::string corrupt = R"({"ovs_running": 1})";
  const std::string reason = ": ovs_running must be true or false";
  const std::string problem = "state file " + State() + reason;
  WriteFile(State(), corrupt);
  Server refused({"--state", State()});
  EXPECT_TRUE(RefusesToStart(refused, problem));

  // An empty object is a valid state, so this server starts; the file is then corrupted beneath
  // it, to try the failure at a request as well as at the start.
  WriteFile(State(), "{}");
  Server server({"--state", State()});
  ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
  WriteFile(State(), corrupt);
  for (const char* method : {"get", "set"}) {
    const HttpReply reply = Post(server, CallBody(kApi, method, R"({"enable": true})"));
    EXPECT_EQ(reply.status, 500) << method;
    EXPECT_THAT(reply.body, ::testing::HasSubstr("state file device.json" + reason)) << method;
    // No part of the reply may hold the path of the test's folder.
    EXPECT_THAT(reply.body, ::testing::Not(::testing::HasSubstr(folder_.File("")))) << method;
  }
  const Outcome called = Call("set", R"({"enable": true})");
  EXPECT_EQ(called.status, 2);
  EXPECT_THAT(called.err, ::testing::HasSubstr(problem));
  // Neither the two requests nor the call may have written over the file, so its text must be
  // unchanged to the byte.
  EXPECT_EQ(ReadFile(State()), corrupt);
  EXPECT_EQ(Http("GET", server.Url()).status, 200);

  // Once the file is mended the same server works again, with no restart.
  WriteFile(State(), R"({"ovs_running": true})");
  EXPECT_EQ(Post(server, CallBody(kApi, "get")).body,
            "{\"success\": true, \"data\": {\"enable_ovs\": true}}\n");
}

// Sixteen clients at once, spread over two servers on one state file, so that both the
// threads of a server and the processes sharing the file are tried.
TEST_F(ServeTest, SixteenConcurrentClientsRegisteringLoseNoName) {
  constexpr int kClients = 16;
  Server first(Serving());
  Server second(Serving());
  ASSERT_FALSE(first.Url().empty()) << first.Stop().err;
  ASSERT_FALSE(second.Url().empty()) << second.Stop().err;
  // Sized before the threads start, so each writes to its own element and no lock is needed.
  std::vector<HttpReply> replies(kClients);
  ovs_test::InThreads(kClients, [&](int i) {
    // Even clients go to the first server and odd ones to the second, eight to each.
    replies[i] = Post(i % 2 == 0 ? first : second,
                      CallBody("Test.Registrar", "register",
                               R"({"names": ["client-)" + std::to_string(i) + "\"]}"));
  });
  Json::Value expected(Json::arrayValue);
  // The set puts the names in text order, where client-10 comes before client-2, as the list
  // method is expected to give them.
  std::set<std::string> names;
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(replies[i].status, 200) << i;
    EXPECT_EQ(replies[i].body, "{\"success\": true, \"data\": null}\n") << i;
    names.insert("client-" + std::to_string(i));
  }
  for (const std::string& name : names) expected.append(name);
  // One server is asked for all sixteen names, though half were registered through the other, so a
  // name lost between the two processes would show.
  EXPECT_EQ(ovs_test::ParseJson(Post(first, CallBody(kApi, "list")).body)["data"]["services"],
            expected);
}

}  // namespace
}  // namespace host_test

// webapi-host serve against clients that are not well behaved: other sites, other hosts,
// malformed, oversized, slow and pipelined requests, JSON that is not strictly JSON, and log
// lines forged from a request.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "ovs_test.h"
#include "serve_support.h"

namespace host_test {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const char kRegister[] = R"({"enable": true, "if_list": [{"ifname": "eth0", "mode": "access"}]})";

std::string Origin(const Server& server) { return "http://" + server.Address(); }

std::string Services(const Server& server) { return Post(server, CallBody(kApi, "list")).body; }

const char kNoServices[] = "{\"success\": true, \"data\": {\"services\": []}}\n";

struct CrossSite {
  const char* name;
  std::vector<std::string> headers;  // curl -H values
  int status;
};

// What a page of another site can make a browser send without asking first (a form, or a
// fetch with a "simple" type), and the rest: none of it reaches the module.
TEST_F(ServeTest, RefusesEveryRequestThatAnotherSiteCouldSend) {
  Server server(Serving());
  ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
  const CrossSite cases[] = {
      {"FetchAsTextPlain", {"Content-Type: text/plain"}, 415},
      {"FormAsTextPlain", {"Content-Type: text/plain", "Origin: http://evil.example"}, 403},
      {"FormUrlencoded",
       {"Content-Type: application/x-www-form-urlencoded", "Origin: http://evil.example"},
       403},
      {"FormWithoutOrigin", {"Content-Type: application/x-www-form-urlencoded"}, 415},
      {"JsonFromAnotherSite", {"Origin: http://evil.example"}, 403},
      {"JsonFromAnotherPortOfThisHost", {"Origin: http://127.0.0.1:1"}, 403},
      {"JsonFromAnOpaqueOrigin", {"Origin: null"}, 403},
      {"NoType", {"Content-Type:"}, 415},
  };
  for (const CrossSite& attempt : cases) {
    SCOPED_TRACE(attempt.name);
    std::vector<std::string> args;
    for (const std::string& header : attempt.headers) args.insert(args.end(), {"-H", header});
    const HttpReply reply = Http("POST", server.Url(), CallBody(kApi, "set", kRegister), args);
    EXPECT_EQ(reply.status, attempt.status) << reply.body;
    EXPECT_EQ(ovs_test::ParseJson(reply.body)["success"], false);
    EXPECT_THAT(reply.headers, Not(HasSubstr("Access-Control-")));
    EXPECT_EQ(Services(server), kNoServices);
  }
  const HttpReply preflight =
      Http("OPTIONS", server.Url(), std::nullopt,
           {"-H", "Origin: http://evil.example", "-H", "Access-Control-Request-Method: POST"});
  EXPECT_EQ(preflight.status, 405);
  EXPECT_THAT(preflight.headers, Not(HasSubstr("Access-Control-")));
}

TEST_F(ServeTest, TakesChangesFromItsOwnPagesAndFromClientsWithoutOrigin) {
  Server server(Serving());
  const std::vector<std::string> own[] = {
      {},
      {"-H", "Origin: " + Origin(server)},
      {"-H", "Content-Type: application/json; charset=utf-8"},
      {"-H", "Content-Type: Application/JSON"},
  };
  for (const std::vector<std::string>& args : own) {
    const HttpReply reply = Http("POST", server.Url(), CallBody(kApi, "set", kRegister), args);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_THAT(reply.headers, Not(HasSubstr("Access-Control-")));
  }
  EXPECT_EQ(Services(server), "{\"success\": true, \"data\": {\"services\": [\"HXM\"]}}\n");
}

// A page whose name is made to point at 127.0.0.1 (DNS rebinding) sends its own name as Host.
TEST_F(ServeTest, AnswersOnlyForTheAddressItServes) {
  Server server(Serving());
  const std::string port = server.Address().substr(server.Address().rfind(':') + 1);
  const struct {
    std::string host;
    int status;
  } hosts[] = {
      {server.Address(), 200}, {"localhost:" + port, 200},      {"LocalHost:" + port, 200},
      {"localhost", 200},      {"evil.example", 421},           {"evil.example:" + port, 421},
      {"127.0.0.1:1", 421},    {"127.0.0.2:" + port, 421},      {"127.0.0.1", 421},
      {"[::1]:" + port, 421},  {"localhost.evil.example", 421},
  };
  for (const auto& host : hosts) {
    SCOPED_TRACE(host.host);
    const HttpReply reply = Http("GET", server.Url(), std::nullopt, {"-H", "Host: " + host.host});
    EXPECT_EQ(reply.status, host.status);
    if (host.status == 421) {
      EXPECT_THAT(ovs_test::ParseJson(reply.body)["error"]["message"].asString(),
                  HasSubstr("does not answer for the host"));
    }
  }
  // An absolute target's authority stands for the Host header, which it wins over.
  const struct {
    std::string authority;
    std::string host;
    int status;
  } absolute[] = {
      {server.Address(), server.Address(), 200},
      {"localhost:" + port, "evil.example", 200},
      {"evil.example", server.Address(), 421},
  };
  for (const auto& target : absolute) {
    SCOPED_TRACE(target.authority + " with Host " + target.host);
    Connection client(server);
    ASSERT_TRUE(client.Send("POST HTTP://" + target.authority + "/api HTTP/1.1\r\nHost: " +
                            target.host + "\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(CallBody(kApi, "get").size()) +
                            "\r\nConnection: close\r\n\r\n" + CallBody(kApi, "get")));
    const std::string reply = client.ReadUntilClosed().bytes;
    EXPECT_EQ(Statuses(reply), std::vector<int>{target.status});
    if (target.status == 200) {
      EXPECT_THAT(reply, HasSubstr("\"enable_ovs\": false"));
    }
  }
  // Refused before it is routed: no call is made.
  EXPECT_EQ(
      Http("POST", server.Url(), CallBody(kApi, "set", kRegister), {"-H", "Host: evil.example"})
          .status,
      421);
  EXPECT_EQ(Services(server), kNoServices);
}

// Listening on every interface, each connection is answered for the address it came in on.
TEST_F(ServeTest, AnswersEachInterfaceForItsOwnAddressWhenListeningOnAll) {
  std::vector<std::string> args = Serving();
  args.insert(args.end(), {"--listen", "0.0.0.0:0"});
  Server server(args);
  ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
  const std::string port = server.Address().substr(server.Address().rfind(':') + 1);
  const std::string loopback = "http://127.0.0.1:" + port + "/api";
  EXPECT_EQ(Http("GET", loopback).status, 200);
  EXPECT_EQ(Http("GET", loopback, std::nullopt, {"-H", "Host: localhost:" + port}).status, 200);
  EXPECT_EQ(Http("GET", loopback, std::nullopt, {"-H", "Host: 0.0.0.0:" + port}).status, 421);
  EXPECT_THAT(server.Stop().err, HasSubstr("0.0.0.0 is not a loopback address"));
}

// Listening on every interface, the addresses printed to try are ones a client can use: the
// first line still names the address bound.
TEST_F(ServeTest, OffersLoopbackAddressesToTryWhenListeningOnAll) {
  struct Case {
    std::string listen, bound, reachable;
  };
  for (const Case& c :
       std::vector<Case>{{"0.0.0.0:0", "0.0.0.0", "127.0.0.1"}, {"[::]:0", "[::]", "[::1]"}}) {
    std::vector<std::string> args = Serving();
    args.insert(args.end(), {"--listen", c.listen});
    Server server(args);
    ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
    const std::string port = server.Address().substr(server.Address().rfind(':') + 1);
    const std::string root = "http://" + c.reachable + ":" + port + "/";
    EXPECT_EQ(server.FirstLine(), "webapi-host serving http://" + c.bound + ":" + port + "/api");
    EXPECT_EQ(Http("GET", root + "api").status, 200) << c.listen;
    const std::string out = server.Stop().out;
    EXPECT_THAT(out, HasSubstr("\nconsole: " + root + "\n")) << c.listen;
    EXPECT_THAT(out, HasSubstr("\ntry: curl -sS " + root + "api\n")) << c.listen;
    EXPECT_THAT(out, Not(HasSubstr(c.bound + ":" + port + "/\n"))) << c.listen;
    // The machine's other addresses, if it has any, answer for themselves: asked of a server
    // started again on the same port, since the first one's lines are read once it stopped.
    const std::string others = "\nfrom other machines: ";
    const std::size_t at = out.find(others);
    if (at == std::string::npos) continue;
    const std::size_t from = at + others.size();
    std::istringstream line(out.substr(from, out.find('\n', from) - from));
    std::vector<std::string> again_args = Serving();
    again_args.insert(again_args.end(),
                      {"--listen", c.listen.substr(0, c.listen.rfind(':') + 1) + port});
    Server again(again_args);
    ASSERT_FALSE(again.Url().empty()) << again.Stop().err;
    for (std::string other; line >> other;) {
      EXPECT_THAT(other, Not(AnyOf(HasSubstr(c.bound), HasSubstr(c.reachable)))) << other;
      EXPECT_EQ(Http("GET", other + "api").status, 200) << other;
    }
  }
}

std::string CallRequest(const Server& server, const std::string& body,
                        std::vector<std::string> headers = {}) {
  headers.insert(headers.begin(), "Content-Type: application/json");
  return RawRequest(server, "POST", "/api", headers, body);
}

TEST_F(ServeTest, AnswersPipelinedRequestsAllAndInOrder) {
  Server server(Serving());
  Connection client(server);
  ASSERT_TRUE(client.Connected());
  const std::string pipeline = CallRequest(server, CallBody(kApi, "get")) +
                               CallRequest(server, CallBody(kApi, "set", kRegister)) +
                               CallRequest(server, CallBody(kApi, "get")) +
                               RawRequest(server, "GET", "/nowhere") +
                               CallRequest(server, CallBody(kApi, "list"), {"Connection: close"});
  ASSERT_TRUE(client.Send(pipeline));
  const Connection::Received received = client.ReadUntilClosed();
  EXPECT_TRUE(received.closed);
  EXPECT_EQ(Statuses(received.bytes), (std::vector<int>{200, 200, 200, 404, 200}));
  const std::string replies[] = {
      R"({"success": true, "data": {"enable_ovs": false}})", R"({"success": true, "data": null})",
      R"({"success": true, "data": {"enable_ovs": true}})",  "nothing is served at /nowhere",
      R"({"success": true, "data": {"services": ["HXM"]}})",
  };
  std::size_t at = 0;
  for (const std::string& reply : replies) {
    const std::size_t found = received.bytes.find(reply, at);
    EXPECT_NE(found, std::string::npos) << reply << " after byte " << at;
    at = found == std::string::npos ? at : found;
  }
}

TEST_F(ServeTest, IgnoresRangeOnTheApi) {
  Server server(Serving());
  const HttpReply get =
      Http("POST", server.Url(), CallBody(kApi, "get"), {"-H", "Range: bytes=0-5"});
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, "{\"success\": true, \"data\": {\"enable_ovs\": false}}\n");
  const HttpReply set =
      Http("POST", server.Url(), CallBody(kApi, "set", kRegister), {"-H", "Range: bytes=5000-"});
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.body, "{\"success\": true, \"data\": null}\n");
  EXPECT_THAT(set.headers, Not(HasSubstr("Content-Range")));
}

// Answered as soon as the headers say it: the client never has to send the body.
TEST_F(ServeTest, RefusesABodyOverTheLimitBeforeReadingIt) {
  Server server(Serving());
  const std::string declared = "Content-Length: 65537";
  const std::vector<std::string> announced[] = {
      {declared, "Expect: 100-continue"},
      {declared},
      {"Content-Length: 99999999999999"},
  };
  for (const std::vector<std::string>& headers : announced) {
    SCOPED_TRACE(headers.back());
    Connection client(server);
    ASSERT_TRUE(client.Send(CallRequest(server, "", headers)));
    const Connection::Received received = client.ReadUntilClosed();
    EXPECT_THAT(received.bytes, StartsWith("HTTP/1.1 413 "));
    EXPECT_THAT(received.bytes, HasSubstr("the request body is over 65536 bytes"));
    EXPECT_THAT(received.bytes, Not(HasSubstr("100 Continue")));
    EXPECT_TRUE(received.closed);
  }
  // Chunks: refused once they pass the limit, with the rest never sent.
  Connection client(server);
  std::string chunks;
  for (int i = 0; i < 5; ++i) chunks += "4000\r\n" + std::string(0x4000, ' ') + "\r\n";
  ASSERT_TRUE(client.Send(CallRequest(server, chunks, {"Transfer-Encoding: chunked"})));
  const Connection::Received received = client.ReadUntilClosed();
  EXPECT_THAT(received.bytes, StartsWith("HTTP/1.1 413 "));
  EXPECT_TRUE(received.closed);
  EXPECT_EQ(Services(server), kNoServices);
}

struct Malformed {
  const char* name;
  std::vector<std::string> headers;
  std::string body;
  int status;
  const char* message;
};

// Each request is answered with its status and message alone, its connection is closed, and
// no call in a body was run.
void ExpectEachRefusedAndClosed(const Server& server, const std::vector<Malformed>& cases) {
  for (const Malformed& request : cases) {
    SCOPED_TRACE(request.name);
    Connection client(server);
    ASSERT_TRUE(client.Send(CallRequest(server, request.body, request.headers)));
    const Connection::Received received = client.ReadUntilClosed();
    EXPECT_EQ(Statuses(received.bytes), std::vector<int>{request.status});
    EXPECT_THAT(received.bytes, HasSubstr(request.message));
    EXPECT_TRUE(received.closed);
  }
  EXPECT_EQ(Services(server), kNoServices);
}

// A body framed by any coding but chunked alone would be read as no body, and then run as the
// next request on the connection: a hidden set, here.
TEST_F(ServeTest, RefusesEveryTransferEncodingButChunkedAndClosesTheConnection) {
  Server server(Serving());
  const std::string hidden = CallRequest(server, CallBody(kApi, "set", kRegister));
  std::ostringstream hidden_in_chunks;
  hidden_in_chunks << std::hex << hidden.size() << "\r\n" << hidden << "\r\n0\r\n\r\n";
  const std::string length = "Content-Length: " + std::to_string(hidden.size());
  const std::vector<Malformed> cases = {
      {"Gzip", {"Transfer-Encoding: gzip"}, hidden, 400, "does not end in chunked"},
      {"Identity", {"Transfer-Encoding: identity"}, hidden, 400, "does not end in chunked"},
      {"NotQuiteChunked", {"Transfer-Encoding: xchunked"}, hidden, 400, "does not end in chunked"},
      {"ChunkedThenGzip",
       {"Transfer-Encoding: chunked, gzip"},
       hidden,
       400,
       "does not end in chunked"},
      {"GzipAndLength",
       {"Transfer-Encoding: gzip", length},
       hidden,
       400,
       "both a Content-Length and a Transfer-Encoding"},
      {"ChunkedTwice",
       {"Transfer-Encoding: chunked, Chunked"},
       hidden_in_chunks.str(),
       400,
       "applies chunked more than once"},
      {"GzipThenChunked",
       {"Transfer-Encoding: gzip, chunked"},
       hidden_in_chunks.str(),
       501,
       "the Transfer-Encoding gzip is not implemented"},
      {"GzipThenChunkedInTwoFields",
       {"Transfer-Encoding: gzip", "Transfer-Encoding: chunked"},
       hidden_in_chunks.str(),
       501,
       "the Transfer-Encoding gzip is not implemented"},
  };
  ExpectEachRefusedAndClosed(server, cases);
  const HttpReply chunked =
      Http("POST", server.Url(), CallBody(kApi, "get"), {"-H", "Transfer-Encoding: chunked"});
  EXPECT_EQ(chunked.status, 200) << chunked.body;
}

// body as one chunk whose line carries extension, then the last chunk and trailer (its lines).
std::string InOneChunk(const std::string& body, const std::string& extension,
                       const std::string& trailer) {
  std::ostringstream chunks;
  chunks << std::hex << body.size() << extension << "\r\n"
         << body << "\r\n0\r\n"
         << trailer << "\r\n";
  return chunks.str();
}

// A chunked body's extensions and trailer fields are read as a header is, and held to its limit
// with it, however they are spread: no request makes the server hold more, or throw.
TEST_F(ServeTest, CountsChunkExtensionsAndTrailerFieldsAgainstTheHeaderLimit) {
  Server server(Serving());
  const std::string body = CallBody(kApi, "get");
  std::string many_fields;
  for (int i = 0; i < 2000; ++i) many_fields += "X-T" + std::to_string(i) + ": v\r\n";
  std::string many_extensions;
  for (const char byte : body)
    many_extensions += "1;e=" + std::string(200, 'a') + "\r\n" + byte + "\r\n";
  const std::vector<std::string> chunked = {"Transfer-Encoding: chunked"};
  const char kOver[] = "headers, chunk extensions and trailer fields are over 8192 bytes";
  const std::vector<Malformed> cases = {
      {"TrailerFieldTooLongForBeast", chunked,
       InOneChunk(body, "", "X-T: " + std::string(70000, 'a') + "\r\n"), 431, kOver},
      {"ManySmallTrailerFields", chunked, InOneChunk(body, "", many_fields), 431, kOver},
      {"OneLongExtension", chunked, InOneChunk(body, ";e=" + std::string(20000, 'a'), ""), 431,
       kOver},
      {"ManySmallExtensions", chunked, many_extensions + "0\r\n\r\n", 431, kOver},
  };
  ExpectEachRefusedAndClosed(server, cases);
  Connection client(server);
  ASSERT_TRUE(client.Send(
      CallRequest(server, InOneChunk(body, ";e=1", "X-T: v\r\n"), {"Transfer-Encoding: chunked"})));
  EXPECT_THAT(client.Read(std::chrono::seconds(5)), StartsWith("HTTP/1.1 200 "));
}

// As a client may end a body with an empty line, empty lines before a request are skipped.
TEST_F(ServeTest, SkipsEmptyLinesBetweenPipelinedRequests) {
  Server server(Serving());
  Connection client(server);
  ASSERT_TRUE(client.Send("\r\n" + CallRequest(server, CallBody(kApi, "get")) + "\r\n" +
                          RawRequest(server, "GET", "/api") + "\n\r\n" +
                          CallRequest(server, CallBody(kApi, "list"), {"Connection: close"})));
  const Connection::Received received = client.ReadUntilClosed();
  EXPECT_TRUE(received.closed);
  EXPECT_EQ(Statuses(received.bytes), (std::vector<int>{200, 200, 200}));
}

TEST_F(ServeTest, SendsTheBodyAfterAnInterimAnswerWhenTheClientAsksFirst) {
  Server server(Serving());
  Connection client(server);
  const std::string body = CallBody(kApi, "get");
  ASSERT_TRUE(client.Send(CallRequest(
      server, "", {"Content-Length: " + std::to_string(body.size()), "Expect: 100-continue"})));
  EXPECT_THAT(client.Read(std::chrono::seconds(5)), StartsWith("HTTP/1.1 100 Continue"));
  ASSERT_TRUE(client.Send(body));
  EXPECT_THAT(client.Read(std::chrono::seconds(5)), HasSubstr("\"enable_ovs\": false"));
}

TEST_F(ServeTest, RefusesRequestsWhoseFramingOrHeadersAreAmbiguousOrTooLarge) {
  Server server(Serving());
  const std::string body = CallBody(kApi, "set", kRegister);
  const std::string length = "Content-Length: " + std::to_string(body.size());
  const std::string chunked = "Transfer-Encoding: chunked";
  constexpr int kHeaders = 700;  // over 8 KiB in all, each a few bytes
  std::vector<std::string> many_headers;
  many_headers.reserve(kHeaders);
  for (int i = 0; i < kHeaders; ++i)
    many_headers.push_back("X-Filler-" + std::to_string(i) + ": x");
  const std::vector<Malformed> cases = {
      {"LengthTwice", {length, length}, body, 400, "Content-Length is given more than once"},
      {"LengthListedTwice",
       {length + "," + std::to_string(body.size())},
       body,
       400,
       "Content-Length is given more than once"},
      {"LengthsInConflict", {length, "Content-Length: 3"}, body, 400, "malformed HTTP request"},
      {"LengthAndChunked", {length, chunked}, body, 400, "malformed HTTP request"},
      {"ChunkedAndLength", {chunked, length}, body, 400, "malformed HTTP request"},
      {"HostTwice", {"Host: evil.example"}, body, 400, "more than one Host header"},
      {"OneLongHeader", {"X-Long: " + std::string(9000, 'a')}, body, 431, "over 8192 bytes"},
      {"ManyHeaders", many_headers, body, 431, "over 8192 bytes"},
  };
  ExpectEachRefusedAndClosed(server, cases);
}

// A client that trickles a request is answered 408 when it is not complete within 10 s of its
// first byte, however often it sends a little; one that sends nothing is closed when idle.
TEST_F(ServeTest, ClosesSlowAndIdleConnectionsWhileAnsweringOthers) {
  Server server(Serving());
  const std::string body = CallBody(kApi, "get");
  struct Trickle {
    const char* name;
    std::string start;
    std::string drip;
  } trickles[] = {
      {"Headers", "POST /api HTTP/1.1\r\nHost: " + server.Address() + "\r\n", "X-Drip: 1\r\n"},
      {"Body", CallRequest(server, "", {"Content-Length: 1000"}), " "},
  };
  std::vector<Connection::Received> results(std::size(trickles) + 1);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < std::size(trickles); ++i) {
    clients.emplace_back([&, i] {
      Connection client(server);
      client.Send(trickles[i].start);
      // Once a second, up to well past the deadline, until the server closes.
      for (int drip = 0; drip < 20 && !results[i].closed; ++drip) {
        const Connection::Received some = client.ReadUntilClosed(std::chrono::seconds(1));
        results[i].bytes += some.bytes;
        results[i].closed = some.closed || !client.Send(trickles[i].drip);
      }
    });
  }
  clients.emplace_back([&] {
    Connection idle(server);
    results.back() = idle.ReadUntilClosed();
  });
  EXPECT_EQ(Post(server, body).status, 200);
  for (std::thread& client : clients) client.join();
  for (std::size_t i = 0; i < std::size(trickles); ++i) {
    SCOPED_TRACE(trickles[i].name);
    EXPECT_TRUE(results[i].closed);
    EXPECT_EQ(Statuses(results[i].bytes), std::vector<int>{408});
    EXPECT_THAT(results[i].bytes, HasSubstr("not complete within 10 s"));
  }
  EXPECT_TRUE(results.back().closed);
  EXPECT_EQ(results.back().bytes, "");
  EXPECT_THAT(server.Stop().err, HasSubstr("- - - 408"));
}

TEST_F(ServeTest, KeepsAConnectionAliveForManyRequests) {
  Server server(Serving());
  Connection client(server);
  std::string pipeline;
  for (int i = 0; i < 200; ++i) pipeline += CallRequest(server, CallBody(kApi, "get"));
  pipeline += CallRequest(server, CallBody(kApi, "get"), {"Connection: close"});
  ASSERT_TRUE(client.Send(pipeline));
  const Connection::Received received = client.ReadUntilClosed();
  EXPECT_EQ(Statuses(received.bytes), std::vector<int>(201, 200));
}

constexpr std::size_t kConnectionLimit = 1024;

// Enough files for a client that holds more connections than the server takes.
bool RaiseOwnFileLimit() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_max < kConnectionLimit + 128) return false;
  files.rlim_cur = files.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &files) == 0;
}

// One client, on the same address as every other (as on loopback), holds more connections
// than the limit: idle ones, or ones that began a request and send no more. A new connection
// takes the slot of the one furthest behind, once it is: idle over a second, or under the
// minimum rate past its first second (408).
TEST_F(ServeTest, ANewConnectionAtTheLimitTakesTheSlotOfTheIdleOrSlowestOne) {
  if (!RaiseOwnFileLimit()) GTEST_SKIP() << "too few files allowed";
  for (const bool idle : {true, false}) {
    SCOPED_TRACE(idle ? "idle" : "slow");
    Server server(Serving());
    std::vector<std::unique_ptr<Connection>> hogs;
    for (std::size_t i = 0; i < kConnectionLimit; ++i) {
      hogs.push_back(std::make_unique<Connection>(server));
      if (idle) {
        ASSERT_TRUE(hogs.back()->Send(RawRequest(server, "GET", "/api")));
        ASSERT_THAT(hogs.back()->Read(std::chrono::seconds(5)), StartsWith("HTTP/1.1 200 "));
      } else {
        ASSERT_TRUE(hogs.back()->Send("POST /api HTTP/1.1\r\nHost: " + server.Address() + "\r\n"));
      }
      // The first is the oldest by far; the others' requests have begun before the probe.
      if (!idle && (i == 0 || i + 1 == kConnectionLimit))
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    Connection probe(server);
    ASSERT_TRUE(probe.Send(RawRequest(server, "GET", "/api")));
    EXPECT_THAT(probe.Read(std::chrono::seconds(5)), StartsWith("HTTP/1.1 200 "));
    const Connection::Received first = hogs.front()->ReadUntilClosed(std::chrono::seconds(5));
    EXPECT_TRUE(first.closed);
    if (idle) {
      EXPECT_EQ(first.bytes, "");
    } else {
      EXPECT_EQ(Statuses(first.bytes), std::vector<int>{408});
      EXPECT_THAT(first.bytes, HasSubstr("needed for another"));
    }
    EXPECT_THAT(server.Stop().err, HasSubstr("1024 connections at once"));
  }
}

TEST_F(ServeTest, StopsWhileClientsHoldConnectionsOpen) {
  for (const int signal : {SIGTERM, SIGINT}) {
    Server server(Serving());
    Connection idle(server);
    Connection slow(server);
    Connection kept(server);
    ASSERT_TRUE(slow.Send("POST /api HTTP/1.1\r\nHost: " + server.Address() + "\r\n"));
    ASSERT_TRUE(kept.Send(RawRequest(server, "GET", "/api")));
    ASSERT_THAT(kept.Read(std::chrono::seconds(5)), StartsWith("HTTP/1.1 200 "));
    const Outcome stopped = server.Stop(signal);
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_THAT(stopped.err, HasSubstr("stopped by SIG"));
  }
}

// Another process holds the state's lock (as flock -x FILE.lock would) until long after the
// stop; a set waiting for it gives up soon after the stop and is answered 503.
TEST_F(ServeTest, AStopGivesUpACallWaitingForAnotherProcesssLock) {
  Server server(Serving());
  ASSERT_EQ(Services(server), kNoServices);
  const int held = open((State() + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  constexpr auto kHeld = std::chrono::seconds(8);
  std::promise<void> checked;
  std::thread holder([held, kHeld, done = checked.get_future()] {
    done.wait_for(kHeld);
    close(held);
  });
  Connection client(server);
  ASSERT_TRUE(client.Send(CallRequest(server, CallBody(kApi, "set", kRegister))));
  EXPECT_EQ(client.Read(std::chrono::milliseconds(300)), "");
  const auto start = std::chrono::steady_clock::now();
  const Outcome stopped = server.Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  const Connection::Received received = client.ReadUntilClosed();
  EXPECT_EQ(Statuses(received.bytes), std::vector<int>{503});
  EXPECT_THAT(received.bytes, HasSubstr("the server is stopping"));
  EXPECT_LT(took, kHeld / 2);
  checked.set_value();
  holder.join();
  EXPECT_EQ(ovs_test::ParseJson(ReadFile(State()))["registry"], ovs_test::ParseJson("{}"));
}

// Another process stopped while it holds the state's lock (as flock -x FILE.lock holds it),
// after an edit of the file: reads over HTTP give up at the wait's limit and are answered 503
// with Retry-After, `call` exits 2 saying why, and once the lock is let go all are served.
TEST_F(ServeTest, ReadsWaitingForALockThatIsNeverLetGoOfAreToldToRetry) {
  Server server(Serving());
  ASSERT_EQ(Services(server), kNoServices);
  const std::string device = server.Url().substr(0, server.Url().size() - 4) + "/device";
  const int held = open((State() + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  WriteFile(State(), R"({"registry": {"edited": {}}})");
  auto called = std::async(std::launch::async, [&] {
    return Host({"call", "--state", State(), kApi, "list"});
  });
  auto listed =
      std::async(std::launch::async, [&] { return Post(server, CallBody(kApi, "list")); });
  const HttpReply viewed = Http("GET", device);
  const HttpReply listed_reply = listed.get();
  const Outcome call = called.get();
  close(held);
  for (const HttpReply& reply : {viewed, listed_reply}) {
    EXPECT_EQ(reply.status, 503) << reply.body;
    EXPECT_THAT(reply.headers, HasSubstr("Retry-After: 1"));
    EXPECT_THAT(reply.body, HasSubstr("gave up waiting for the state file's lock"));
  }
  EXPECT_EQ(call.status, 2);
  EXPECT_THAT(call.err, HasSubstr("gave up waiting for the state file's lock"));
  EXPECT_EQ(Services(server), "{\"success\": true, \"data\": {\"services\": [\"edited\"]}}\n");
  EXPECT_EQ(Http("GET", device).status, 200);
}

struct NotStrictJson {
  const char* name;
  std::string text;
  const char* reason;
};

const NotStrictJson kNotStrict[] = {
    {"LineComment", "{\"enable\": true // on\n}", "it has a comment"},
    {"BlockComment", "{/* on */ \"enable\": true}", "it has a comment"},
    {"TrailingCommaInObject", R"({"enable": true,})", "not valid JSON"},
    {"TrailingCommaInArray", R"({"if_list": [1,]})", "not valid JSON"},
    {"ByteOrderMark", "\xef\xbb\xbf{}", "byte-order mark"},
    {"AfterTheValue", "{} {}", "not valid JSON"},
    {"WordAfterTheValue", "{}x", "not valid JSON"},
    {"InvalidByte", "{\"a\": \"\xff\"}", "is not UTF-8"},
    {"Overlong", "{\"a\": \"\xc0\xaf\"}", "is not UTF-8"},
    {"Surrogate", "{\"a\": \"\xed\xa0\x80\"}", "is not UTF-8"},
    {"CutCharacter", "{\"a\": \"\xe2\x82\"}", "is not UTF-8"},
    {"DuplicateMember", R"({"a": 1, "a": 2})", "not valid JSON"},
    {"SingleQuotes", R"({'a': 1})", "member names need double quotes"},
    {"NulAndJunkAfterTheValue", std::string("{}") + '\0' + "junk", "a NUL byte where"},
    {"RawTabInAString", "{\"a\": \"x\ty\"}", "a control character inside a string"},
    {"RawNulInAString", std::string("{\"a\": \"x") + '\0' + "y\"}", "a NUL byte inside a string"},
    {"LeadingZero", R"({"a": 00})", "cannot begin with 0 followed by more digits"},
    {"NegativeLeadingZero", R"({"a": -01})", "cannot begin with 0 followed by more digits"},
};

const char kByteOrderMark[] = "\xef\xbb\xbf";

// The same text inside params, in the request body of a call; a byte-order mark stays first.
std::string InCall(const std::string& params) {
  const bool marked = params.rfind(kByteOrderMark, 0) == 0;
  return (marked ? kByteOrderMark : "") +
         std::string(R"({"api": "KIVO.Core.Network.OVS", "method": "set", "params": )") +
         params.substr(marked ? 3 : 0) + "}";
}

TEST_F(ServeTest, ReadsRequestBodiesAndParamsJsonStrictly) {
  Server server(Serving());
  for (const NotStrictJson& text : kNotStrict) {
    SCOPED_TRACE(text.name);
    const HttpReply reply = Post(server, InCall(text.text));
    EXPECT_EQ(reply.status, 400);
    EXPECT_THAT(reply.body, HasSubstr("the request body is not valid JSON"));
    EXPECT_THAT(reply.body, HasSubstr(text.reason));
    if (text.text.find('\0') != std::string::npos) continue;  // no argument holds a NUL
    const Outcome called = Call("set", text.text);
    EXPECT_EQ(called.status, 2);
    EXPECT_THAT(called.err, HasSubstr("PARAMS_JSON is not valid JSON"));
  }
  EXPECT_EQ(Services(server), kNoServices);
  EXPECT_THAT(Post(server, InCall(kNotStrict[0].text)).body, HasSubstr("it has a comment"));
  EXPECT_THAT(Post(server, InCall(kNotStrict[4].text)).body, HasSubstr("byte-order mark"));
  EXPECT_THAT(Post(server, InCall(kNotStrict[7].text)).body, HasSubstr("byte 67 is not UTF-8"));
  EXPECT_THAT(Call("set", kNotStrict[7].text).err, HasSubstr("byte 7 is not UTF-8"));
  EXPECT_THAT(Post(server, std::string(R"({"api": "KIVO.Core.Network.OVS", "method": "get"})") +
                               '\0' + "junk")
                  .body,
              HasSubstr("byte 49: a NUL byte after the value, where the text must end"));
  for (const NotStrictJson* text : {&kNotStrict[0], &kNotStrict[4], &kNotStrict[7]}) {
    EXPECT_THAT(Call("set", text->text).err, HasSubstr(text->reason)) << text->name;
  }
}

// The access-log line of each request in err whose path or call is given.
std::vector<std::string> LogLines(const std::string& err, const std::string& part) {
  std::vector<std::string> lines;
  std::istringstream text(err);
  for (std::string line; std::getline(text, line);) {
    if (line.find(part) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

TEST_F(ServeTest, EscapesEveryUnprintableByteOfARequestInItsLogLine) {
  Server server(Serving());
  // A call named so that its line would end early and a forged line follow, with C0 and C1
  // controls, DEL, and a byte of no character in the path.
  const std::string forged =
      R"(Forge\n200 1us\nPOST /api KIVO.Core.Network.OVS.set\u0085\u001b[2J\u007f)";
  Post(server, R"({"api": ")" + forged + R"(", "method": "x y"})");
  Connection client(server);
  client.Send(RawRequest(server, "GET", "/api\xc2\x85\xff", {"Connection: close"}));
  client.ReadUntilClosed();
  // The characters that split a line or reorder it in a viewer, beside ones that do neither.
  const std::string reordering =
      "\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81"
      "\xa9";
  Connection other(server);
  other.Send(
      RawRequest(server, "GET", "/r" + reordering + "\xe2\x80\xb0\xc3\xa9", {"Connection: close"}));
  other.ReadUntilClosed();
  const std::string err = server.Stop().err;
  const std::vector<std::string> call_lines = LogLines(err, "Forge");
  ASSERT_EQ(call_lines.size(), 1U) << err;
  EXPECT_THAT(call_lines.front(),
              StartsWith("POST /api Forge\\x0a200\\x201us\\x0aPOST\\x20/api\\x20KIVO.Core.Network"
                         ".OVS.set\\xc2\\x85\\x1b[2J\\x7f.x\\x20y 404 "));
  EXPECT_THAT(LogLines(err, "POST /api KIVO.Core.Network.OVS.set"), ::testing::IsEmpty()) << err;
  EXPECT_THAT(LogLines(err, "GET /api\\xc2\\x85\\xff - 404 "), ::testing::SizeIs(1)) << err;
  EXPECT_THAT(LogLines(err,
                       "GET /r\\xe2\\x80\\xa8\\xe2\\x80\\xa9\\xe2\\x80\\x8e\\xe2\\x80\\x8f"
                       "\\xe2\\x80\\xaa\\xe2\\x80\\xae\\xe2\\x81\\xa6\\xe2\\x81\\xa9"
                       "\xe2\x80\xb0\xc3\xa9 - 404 "),
              ::testing::SizeIs(1))
      << err;
}

TEST_F(ServeTest, NamesModulesByFileNameOverHttp) {
  Server server(Serving());
  const HttpReply reply = Post(server, CallBody("KIVO.Nope", "get"));
  EXPECT_EQ(reply.status, 404);
  EXPECT_THAT(reply.body, HasSubstr("libwebapi-OVS.so"));
  EXPECT_THAT(reply.body, Not(HasSubstr("/libwebapi-OVS.so")));
  EXPECT_THAT(Host({"call", "--module", OVS_MODULE_PATH, "KIVO.Nope", "get"}).err,
              HasSubstr(OVS_MODULE_PATH));
}

// The access log on standard output, which no one reads for a while (as with serve | less):
// the lines that do not fit are dropped and counted, and requests, new connections and the
// stop go on unhindered.
//
// Serves, with the access log on standard output, requests whose lines fill it while no one
// reads it; then reads it (read_at_last) or not, and stops.
void StallTheLog(std::vector<std::string> args, bool read_at_last) {
  args.insert(args.end(), {"--access-log", "-"});
  Server server(args);
  // Lines of some 230 bytes, many times what a pipe and the log's queue hold.
  constexpr int kRequests = 4000;
  const std::string path = "/" + std::string(200, 'x');
  Connection client(server);
  std::thread sender([&] {
    for (int i = 0; i < kRequests; ++i) {
      client.Send(RawRequest(server, "GET", path,
                             i + 1 < kRequests ? std::vector<std::string>{}
                                               : std::vector<std::string>{"Connection: close"}));
    }
  });
  const Connection::Received received = client.ReadUntilClosed();
  sender.join();
  EXPECT_EQ(Statuses(received.bytes), std::vector<int>(kRequests, 404));
  EXPECT_EQ(Http("GET", server.Url()).status, 200);
  if (read_at_last) {
    const char counted[] = "log lines were dropped while the log was not read";
    EXPECT_THAT(server.ReadOutputUntil(counted, std::chrono::seconds(10)), HasSubstr(counted));
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server.Stop().status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ServeTest, KeepsServingWhileNoOneReadsTheLog) {
  for (const bool read_at_last : {true, false}) {
    SCOPED_TRACE(read_at_last ? "read at last" : "never read");
    StallTheLog(Serving(), read_at_last);
  }
}

TEST_F(ServeTest, WritesTheAccessLogWhereAsked) {
  const std::string file = folder_.File("access.log");
  struct Where {
    std::string option;
    bool in_err;
    bool in_out;
    bool in_file;
  } wheres[] = {{"", true, false, false},
                {file, false, false, true},
                {"-", false, true, false},
                {"off", false, false, false}};
  const std::string line = "GET /api - 200 ";
  for (const Where& where : wheres) {
    SCOPED_TRACE(where.option);
    std::vector<std::string> args = Serving();
    if (!where.option.empty()) args.insert(args.end(), {"--access-log", where.option});
    Server server(args);
    EXPECT_EQ(Http("GET", server.Url()).status, 200);
    const Outcome stopped = server.Stop();
    EXPECT_EQ(stopped.err.find(line) != std::string::npos, where.in_err) << stopped.err;
    EXPECT_EQ(stopped.out.find(line) != std::string::npos, where.in_out) << stopped.out;
    EXPECT_EQ(ReadFile(file).find(line) != std::string::npos, where.in_file);
    std::remove(file.c_str());
  }
}

}  // namespace
}  // namespace host_test

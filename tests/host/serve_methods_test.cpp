// POST /api/API/METHOD, the body the params: the same answers, refusals and access-log fields as
// POST /api for the same call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host_process.h"
#include "serve_support.h"

namespace host_test {
namespace {

using ::testing::HasSubstr;

struct SameCall {
  const char* api;
  const char* method;
  std::optional<std::string> params;  // the per-method body; none: an empty body
};

// The same session on two servers of their own, one called at each method's path and one
// through the envelope: each step answers the same status and bytes, and leaves the same state.
TEST_F(ServeTest, EachMethodAtItsOwnPathAnswersWhatTheEnvelopeAnswers) {
  const TempFolder other;
  Server by_path(Serving());
  Server by_envelope(
      {"--module", OVS_MODULE_PATH, "--module", OVS_REGISTRAR_PATH, "--state", other.File("d")});
  ASSERT_FALSE(by_path.Url().empty()) << by_path.Stop().err;
  ASSERT_FALSE(by_envelope.Url().empty()) << by_envelope.Stop().err;
  const SameCall session[] = {
      {kApi, "get", std::nullopt},
      {kApi, "set", R"({"enable": true})"},
      {kApi, "list", "{}"},
      {kApi, "check", std::nullopt},
      {kApi, "set", R"({"enable": "true"})"},
      {kApi, "set", std::nullopt},
      {kApi, "set", R"({"enable": false, "if_list": [{"ifname": "eth0.10", "mode": "access"}]})"},
      {kApi, "get", R"({"ignored": [1, 2]})"},
      {kApi, "reboot", "{}"},
      {"KIVO.Nope", "get", std::nullopt},
      {"Test.Registrar", "register", R"({"names": ["a", "b"]})"},
      {"Test.Registrar", "register", "{}"},
      {"Test.Faults", "throw", std::nullopt},
      {"Test.Registrar", "answer_twice", std::nullopt},
  };
  for (const SameCall& step : session) {
    SCOPED_TRACE(std::string(step.api) + "." + step.method + " " + step.params.value_or(""));
    const std::string path = "/" + std::string(step.api) + "/" + step.method;
    const HttpReply direct = Http("POST", by_path.Url() + path, step.params.value_or(""));
    const HttpReply envelope =
        Post(by_envelope, CallBody(step.api, step.method, step.params.value_or("")));
    EXPECT_EQ(direct.status, envelope.status);
    EXPECT_EQ(direct.body, envelope.body);
    EXPECT_THAT(direct.headers, HasSubstr("Content-Type: application/json"));
  }
  EXPECT_EQ(ReadFile(State()), ReadFile(other.File("d")));
}

// The policy of POST /api holds at every method's path; a body there is the params alone.
TEST_F(ServeTest, AMethodsPathRefusesWhatTheEnvelopeRefusesAndTakesOnlyPost) {
  Server server(Serving());
  ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
  const HostFailure refusals[] = {
      {"Get", "GET", "/KIVO.Core.Network.OVS/get", std::nullopt, {}, 405, "GET is not served at"},
      {"Put", "PUT", "/KIVO.Core.Network.OVS/set", "{}", {}, 405, "which takes POST"},
      {"UnknownApiPath", "GET", "/Nope/x", std::nullopt, {}, 405, "which takes POST"},
      {"OtherOrigin",
       "POST",
       "/KIVO.Core.Network.OVS/set",
       R"({"enable": true})",
       {"-H", "Origin: https://example.com"},
       403,
       "requests from https://example.com are refused"},
      {"NotJson",
       "POST",
       "/KIVO.Core.Network.OVS/set",
       R"({"enable": true})",
       {"-H", "Content-Type: text/plain"},
       415,
       "must be sent as Content-Type: application/json"},
      {"BodyOverLimit",
       "POST",
       "/KIVO.Core.Network.OVS/get",
       "{\"pad\": \"" + std::string(65536, 'x') + "\"}",
       {},
       413,
       "the request body is over 65536 bytes"},
      {"MalformedBody", "POST", "/KIVO.Core.Network.OVS/get", "{\"a\":", {}, 400, "not valid JSON"},
      {"BodyNotAnObject",
       "POST",
       "/KIVO.Core.Network.OVS/get",
       "[1]",
       {},
       400,
       "the request body must be a JSON object"},
      {"NoMethod",
       "POST",
       "/KIVO.Core.Network.OVS",
       "{}",
       {},
       404,
       "; it has list, set, get, check"},
      {"EmptyMethod", "POST", "/KIVO.Core.Network.OVS/", "{}", {}, 404, R"(has no method \"\")"},
  };
  for (const HostFailure& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    const HttpReply reply =
        Http(refusal.method, server.Url() + refusal.path, refusal.body, refusal.curl_args);
    EXPECT_EQ(reply.status, refusal.status);
    EXPECT_THAT(reply.body, HasSubstr(refusal.message));
    if (refusal.status == 405) {
      EXPECT_THAT(reply.headers, HasSubstr("Allow: POST\r\n"));
    }
  }
  EXPECT_EQ(Call("list").out, "{\"success\": true, \"data\": {\"services\": []}}\n");
}

// Each name in a method's path is percent-decoded, so that an API's name may hold any byte.
TEST_F(ServeTest, AMethodsPathNamesTheApiAndMethodPercentEncoded) {
  Server server({"--module", OVS_ECHO_PATH, "--state", State()});
  ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
  const std::string api = "/Test.Echo%20%27it%27s%27%20%24%28x%29";
  EXPECT_EQ(Http("POST", server.Url() + api + "/ec%68o", R"({"words": ["a"]})").body,
            R"({"success": true, "data": {"words": ["a"]}})"
            "\n");
  EXPECT_THAT(Http("POST", server.Url() + api + "/%6", "{}").body,
              HasSubstr(R"(has no method \"%6\")"));
}

// The access log names each call by its own target and by the call it made.
TEST_F(ServeTest, LogsACallAtAMethodsPathWithItsTargetAndCall) {
  Server server(Serving());
  ASSERT_FALSE(server.Url().empty()) << server.Stop().err;
  Http("POST", server.Url() + "/KIVO.Core.Network.OVS/get?x=1", "");
  Http("POST", server.Url() + "/KIVO.Core.Network.OVS/nope", "");
  const Outcome stopped = server.Stop();
  EXPECT_THAT(stopped.err, HasSubstr("POST /api/KIVO.Core.Network.OVS/get "
                                     "KIVO.Core.Network.OVS.get 200 "));
  EXPECT_THAT(stopped.err, HasSubstr("POST /api/KIVO.Core.Network.OVS/nope "
                                     "KIVO.Core.Network.OVS.nope 404 "));
}

}  // namespace
}  // namespace host_test

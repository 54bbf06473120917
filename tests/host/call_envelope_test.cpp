// The body of a call read in its plain shape: it gives what the general reading gives, and
// leaves every other body, and every refusal, to the general reading.
#include "call_envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "host_error.h"

namespace host {
namespace {

struct EnvelopeCase {
  const char* name;
  std::string body;
  bool plain;  // read without the general reading
  // GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes
  // of the structure.
  friend void PrintTo(const EnvelopeCase& c, std::ostream* out) { *out << c.name; }
};

class EnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

// The general reading's outcome: the call, or the words of its refusal.
struct Outcome {
  // Empty exactly when the body was refused, in which case refusal holds the words.
  std::optional<CallRequest> call;
  std::string refusal;
};

// Only a HostError becomes an outcome; an exception of another type leaves this function and fails
// the test.
Outcome Parsed(const std::string& body) {
  try {
    return {ParseCallRequest(body), {}};
  } catch (const HostError& e) {
    return {std::nullopt, e.what()};
  }
}

TEST_P(EnvelopeTest, GivesWhatTheGeneralReadingGivesAndRefusesAsItWords) {
  const EnvelopeCase& c = GetParam();
  const std::optional<CallRequest> plain = PlainCallRequest(c.body);
  // The flag speaks of the plain reading alone. False does not mean that the body is refused, only
  // that PlainCallRequest must return nothing for it; whether it is a valid call is taken from
  // ParseCallRequest.
  EXPECT_EQ(plain.has_value(), c.plain);
  const Outcome parsed = Parsed(c.body);
  if (plain) {
    // Ends the test before parsed.call is dereferenced, and shows the refusal if the plain reading
    // accepted too much.
    ASSERT_TRUE(parsed.call) << parsed.refusal;
    EXPECT_EQ(plain->api, parsed.call->api);
    EXPECT_EQ(plain->method, parsed.call->method);
    EXPECT_EQ(plain->params, parsed.call->params);
  }
  try {
    // ReadCallRequest is held to the general outcome for each body, plain or not: the same call
    // when that gives one, otherwise a HostError with the same words, checked in the handler
    // below.
    const CallRequest read = ReadCallRequest(c.body);
    ASSERT_TRUE(parsed.call) << "read what the general reading refuses: " << parsed.refusal;
    EXPECT_EQ(read.api, parsed.call->api);
    EXPECT_EQ(read.params, parsed.call->params);
  } catch (const HostError& e) {
    EXPECT_FALSE(parsed.call);
    EXPECT_EQ(e.what(), parsed.refusal);
  }
}

// Arrays nested 31 deep. In the ParamsDeep case they sit inside the params object, which makes 32
// levels, and inside the body's object, which makes 33.
const std::string kDeep = std::string(31, '[') + std::string(31, ']');

// The first six bodies are plain, the rest are not. Escapes and characters beyond ASCII are plain
// inside params but not in the api value, and an escape in a member name is not plain either.
// BracketsInParamsStrings puts brackets and an escaped quote inside a string, so a reader that
// counted brackets without following strings would end params too early. Repeated names are tested
// both at the top and inside params, since neither may pass as plain. A new case needs a name of
// its own, made of letters and digits, only for the reader of a failure: it is what PrintTo shows.
INSTANTIATE_TEST_SUITE_P(
    Bodies, EnvelopeTest,
    ::testing::Values(
        EnvelopeCase{"ApiAndMethod", R"({"api": "A.B", "method": "get"})", true},
        EnvelopeCase{"WithParams",
                     R"({"api": "A", "method": "set", "params": {"enable": true, )"
                     R"("if_list": [{"ifname": "eth0.10", "mode": "access"}]}})",
                     true},
        EnvelopeCase{"AnyOrderAndSpace",
                     " \r\n{\t\"params\" :{ } ,\"method\":\"m\",\"api\":\"a\"}\n", true},
        EnvelopeCase{"BracketsInParamsStrings",
                     R"({"api": "a", "method": "m", "params": {"x": "}]\"{[", "y": [1, -2.5e3]}})",
                     true},
        EnvelopeCase{"ParamsBeyondAscii",
                     R"({"api": "a", "method": "m", "params": {"n": "é\u00e9"}})", true},
        EnvelopeCase{"EmptyStrings", R"({"api": "", "method": ""})", true},
        EnvelopeCase{"EscapeInApi", R"({"api": "A\u002eB", "method": "get"})", false},
        EnvelopeCase{"EscapeInName", R"({"\u0061pi": "A", "method": "get"})", false},
        EnvelopeCase{"ApiBeyondAscii", R"({"api": "Aé", "method": "get"})", false},
        EnvelopeCase{"NotUtf8InParams",
                     "{\"api\": \"a\", \"method\": \"m\", \"params\": {\"n\": \"\xff\"}}", false},
        EnvelopeCase{"UnknownMember", R"({"api": "A", "method": "get", "parms": {}})", false},
        EnvelopeCase{"RepeatedApi", R"({"api": "A", "api": "B", "method": "get"})", false},
        EnvelopeCase{"RepeatedParams", R"({"api": "A", "method": "m", "params": {}, "params": {}})",
                     false},
        EnvelopeCase{"RepeatedNameInParams",
                     R"({"api": "A", "method": "m", "params": {"a": 1, "a": 2}})", false},
        EnvelopeCase{"NoMethod", R"({"api": "A"})", false},
        EnvelopeCase{"ApiNotAString", R"({"api": 1, "method": "get"})", false},
        EnvelopeCase{"ParamsAnArray", R"({"api": "A", "method": "m", "params": []})", false},
        EnvelopeCase{"ParamsNull", R"({"api": "A", "method": "m", "params": null})", false},
        EnvelopeCase{"ParamsUnclosed", R"({"api": "A", "method": "m", "params": {"a": [})", false},
        EnvelopeCase{"ParamsBadNumber", R"({"api": "A", "method": "m", "params": {"a": 01}})",
                     false},
        EnvelopeCase{"ParamsDeep", R"({"api": "A", "method": "m", "params": {"a": )" + kDeep + "}}",
                     false},
        EnvelopeCase{"TrailingComma", R"({"api": "A", "method": "get",})", false},
        EnvelopeCase{"TextAfter", R"({"api": "A", "method": "get"} x)", false},
        EnvelopeCase{"TwoObjects", R"({"api": "A", "method": "get"}{})", false},
        EnvelopeCase{"ByteOrderMark", "\xef\xbb\xbf{\"api\": \"A\", \"method\": \"get\"}", false},
        EnvelopeCase{"ControlInApi", "{\"api\": \"A\tB\", \"method\": \"get\"}", false},
        EnvelopeCase{"Empty", "", false}, EnvelopeCase{"NotAnObject", "[]", false}));

}  // namespace
}  // namespace host

// The one compact JSON writing: its layout, and its two ways with text beyond ASCII.
#include "sim/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

#include "json_acceptance.h"
#include "ovs_test.h"

namespace ovs_test {
namespace {

using sim::json::Text;

// Holds the JSON writer and the parser of clients' texts to exact results. Quote and Compact are
// compared with literal text in two forms, one that keeps UTF-8 bytes and one that escapes them to
// ASCII, and IsUtf8 with the offset of the first bad sequence. The parser is tested from two
// sides: which texts it takes and what value it makes of them, measured against ClientReading, and
// how the messages of its refusals begin.
struct QuoteCase {
  const char* name;
  // A std::string where the expected texts are C strings, because the Nul case holds a zero byte
  // in its middle; a const char* would end the text at "b".
  std::string text;
  const char* utf8;
  const char* ascii;
  // GoogleTest finds this friend by argument-dependent lookup and prints the case's name instead
  // of its raw bytes.
  friend void PrintTo(const QuoteCase& c, std::ostream* out) { *out << c.name; }
};

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, WritesTextAsJsonInEitherForm) {
  // This form leaves bytes that are not UTF-8 as they are: the NotUtf8 case expects 0xff and the
  // lone 0xc3 back unchanged.
  EXPECT_EQ(sim::json::Quote(GetParam().text, Text::kUtf8), GetParam().utf8);
  EXPECT_EQ(sim::json::Quote(GetParam().text, Text::kAscii), GetParam().ascii);
}

// The NotUtf8 literals are split after \xff because a hex escape takes every hex digit that
// follows, and "b" is one. The names become test name suffixes, so they must be unique and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Texts, QuoteTest,
    ::testing::Values(QuoteCase{"Plain", "eth0", R"("eth0")", R"("eth0")"},
                      QuoteCase{"QuotesAndControls", "a\"b\\c\n\t\x01\x7f",
                                "\"a\\\"b\\\\c\\n\\t\\u0001\x7f\"",
                                "\"a\\\"b\\\\c\\n\\t\\u0001\x7f\""},
                      QuoteCase{"Nul", std::string("b\0c", 3), R"("b\u0000c")", R"("b\u0000c")"},
                      QuoteCase{"TwoBytes", "\xc3\xa9", "\"\xc3\xa9\"", R"("\u00e9")"},
                      QuoteCase{"PastTheFirstPlane", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"",
                                R"("\ud83d\ude00")"},
                      QuoteCase{"NotUtf8",
                                "a\xff"
                                "b\xc3",
                                "\"a\xff"
                                "b\xc3\"",
                                R"("a\ufffdb\ufffd")"}),
    [](const ::testing::TestParamInfo<QuoteCase>& info) { return info.param.name; });

TEST(CompactTest, PutsASpaceAfterEveryColonAndComma) {
  // The input has no spaces at all, so those in the result come from Compact.
  EXPECT_EQ(sim::json::Compact(ParseJson(R"({"a":[1,-2,true,null],"b":{"c":"d"},"e":0.5})")),
            R"({"a": [1, -2, true, null], "b": {"c": "d"}, "e": 0.5})");
}

// Member names are written whole, past a NUL, and escaped as any text is; a separator comes
// between neighbours only, empty arrays and objects among them.
TEST(CompactTest, WritesNamesAsTextAndSeparatesOnlyNeighbours) {
  Json::Value named(Json::objectValue);
  // The explicit length of 3 keeps the NUL and the "b" after it in the key; built from the bare
  // literal, the name would be just "a".
  named[std::string("a\0b", 3)] = 1;
  named["q\"\xc3\xa9"] = Json::Value(Json::arrayValue);
  named["z"] = Json::Value(Json::objectValue);
  // Each row is a value with its UTF-8 and its ASCII text. The two differ only where a name holds
  // U+00E9; the NUL and the quote are escaped in both.
  for (const auto& [value, utf8, ascii] :
       std::initializer_list<std::tuple<Json::Value, std::string, std::string>>{
           {named, "{\"a\\u0000b\": 1, \"q\\\"\xc3\xa9\": [], \"z\": {}}",
            R"({"a\u0000b": 1, "q\"\u00e9": [], "z": {}})"},
           {ParseJson(R"([[], [{}], {"k": [true, []]}, ""])"),
            R"([[], [{}], {"k": [true, []]}, ""])", R"([[], [{}], {"k": [true, []]}, ""])"}}) {
    EXPECT_EQ(sim::json::Compact(value, Text::kUtf8), utf8);
    EXPECT_EQ(sim::json::Compact(value, Text::kAscii), ascii);
  }
}

TEST(Utf8Test, FindsTheFirstByteThatIsNotUtf8) {
  // npos marks valid text. Otherwise the offset is where the bad sequence starts, not the byte
  // that spoils it: in the surrogate row 0xed at 2 could begin a character and 0xa0 at 3 rules it
  // out, yet 2 is expected. The text cut short likewise gives 3, not its end at 5.
  for (const auto& [text, bad_at] : std::initializer_list<std::pair<std::string, std::size_t>>{
           {"ok \xc3\xa9", std::string::npos},
           {"\xc0\xaf", 0},          // overlong
           {"ab\xed\xa0\x80", 2},    // a surrogate
           {"\xf4\x90\x80\x80", 0},  // past U+10FFFF
           {"abc\xe2\x82", 3}}) {    // cut short
    std::size_t at = std::string::npos;
    EXPECT_EQ(sim::json::IsUtf8(text, &at), bad_at == std::string::npos) << text;
    // The offset is checked for bad text only, so nothing here settles what IsUtf8 leaves in it
    // when the text is valid.
    if (bad_at != std::string::npos) {
      EXPECT_EQ(at, bad_at) << text;
    }
  }
}

// A client's text is parsed without the reader when it can be; whichever way, it is accepted
// exactly when RFC 8259 accepts it (and JsonCpp reads it), and comes out as JsonCpp makes it,
// to the type of every number.
TEST(ParseTest, AClientsTextIsAcceptedAsRfc8259HasItAndBecomesWhatJsonCppMakesOfIt) {
  // Forty balanced levels, well within the 512 that the refusal test below sets as the limit.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  // The elements are std::string so that two rows can carry a NUL. The long integers stand on both
  // sides of the signed and unsigned 64-bit limits, 9223372036854775807 and 18446744073709551615,
  // where the type that holds the number has to change.
  for (const std::string& text : std::initializer_list<std::string>{
           R"({"api": "KIVO.Core.Network.OVS", "method": "set", "params": {"enable": true,
               "if_list": [{"ifname": "eth0.10", "mode": "access"}, {}, []]}})",
           " \t\r\n[ ] ",
           "{}",
           "[null, false, true]",
           R"(["a\"b\\c\/d\be\ff\ng\rh\ti", "\u00e9", "\ud83d\ude00", "\u0000"])",
           "[\"a\tb\"]",
           "[\"caf\xc3\xa9\"]",
           "[0, -0, 7, -7, 123456789012345678, -123456789012345678]",
           "[1234567890123456789, 9223372036854775807, 9223372036854775808, -9223372036854775808]",
           "[18446744073709551615, 18446744073709551616, 1.5, -0.25, 1e3, 2E-2, 0.0]",
           "[01]",
           "[-]",
           "[1.]",
           "[.5]",
           "[+1]",
           "[1e]",
           "[- 1]",
           deep,
           R"({"a": 1, "a": 2})",
           R"({"a": 1, "b": {"a": 2}})",
           "[1, 2,]",
           R"({"a": 1,})",
           "[tru]",
           "[true false]",
           "[nul]",
           "truex",
           "5",
           R"("text")",
           "true",
           "",
           "  ",
           "[1] [2]",
           "[1] x",
           R"({"a" 1})",
           R"({a: 1})",
           R"({'a': 1})",
           "[\"open]",
           "[\"\\x\"]",
           "{\"a\": [1, {\"b\": [\"c\"]}]",
           "[[[]]",
           "]",
           std::string("{\"api\": \"x\", \"method\": \"get\"}") + '\0' + "junk",
           std::string("[\"a\0b\"]", 7),
           "[00]",
           "[-01]",
           "[1.5e+3, -0.0, 1E-2]",
           "[\"\\ud800\"]",
           "[\"\\udc00\"]",
           "[\"\\ud800\\u0041\"]",
           R"({"a": 1, "\u0061": 2})",
           "{\"a\": 1}\n",
           "[1,,2]",
           "[,]",
           "{,}",
           "{\"a\":}",
           "[\"\\u12\"]",
           "[-]",
           "[1e+]",
           "[TRUE]",
           "[Infinity, NaN]",
           "\xef\xbb\xbf[]",
           "[1] // x",
           "[\"\x7f\"]"}) {
    // An empty optional here means the text must be refused.
    const std::optional<Json::Value> expected = ClientReading(text);
    std::optional<Json::Value> parsed;
    try {
      parsed = sim::json::Parse(text, sim::json::Writer::kClient);
    } catch (const std::invalid_argument&) {
    }
    // This has to be an ASSERT: were parsed empty while expected is not, the dereference below
    // would be undefined. The first text on which the two disagree therefore ends the test.
    ASSERT_EQ(parsed.has_value(), expected.has_value()) << text;
    if (expected) {
      // Json::Value's == compares types before values, so a 1 held as a signed integer does not
      // equal a 1 held as an unsigned one or a double.
      EXPECT_EQ(*parsed, *expected) << text;
      EXPECT_EQ(sim::json::Compact(*parsed), sim::json::Compact(*expected)) << text;
    }
  }
}

// What is wrong is said in plain words, with the offset of the byte at fault.
TEST(ParseTest, SaysWhereAClientsTextIsNotJsonAndWhatIsWrong) {
  for (const auto& [text, message] : std::initializer_list<std::pair<std::string, const char*>>{
           {"", "it is empty"},
           {"{a: 1}", "byte 1: member names need double quotes"},
           {"{'a': 1}", "byte 1: member names need double quotes"},
           {"['a']", "byte 1: strings need double quotes"},
           {std::string("{}\0junk", 7),
            "byte 2: a NUL byte after the value, where the text must end"},
           {"[1] x", "byte 4: 'x' after the value, where the text must end"},
           {"[1,]", "byte 3: a comma before ']': JSON has no trailing commas"},
           {"{\"a\": 1,}", "byte 8: a comma before '}': JSON has no trailing commas"},
           {"[\"a\tb\"]", "byte 3: a control character inside a string: escape it"},
           {"[00]", "byte 1: a number cannot begin with 0 followed by more digits"},
           {"[-01]", "byte 2: a number cannot begin with 0 followed by more digits"},
           {"[1.]", "byte 3: a digit must follow the decimal point"},
           {"[1 2]", "byte 3: '2' where ',' or ']' should be"},
           {"{\"a\" 1}", "byte 5: a colon must follow the member name"},
           {"[\"open", "byte 1: the string that starts here does not end"},
           {"[\"\\x\"]", "byte 2: \\x is not a JSON escape"},
           {"[\"\\ud800\"]",
            "byte 2: a \\u escape of a high surrogate needs one of a low surrogate"},
           {R"({"a": 1, "\u0061": 2})",
            R"(byte 9: the member name "a" appears twice in one object)"},
           {"[tru]", "byte 1: not a JSON value: did you mean true?"},
           {"[1", "byte 2: the text ends before the closing ']'"},
           {"[1] // x", "byte 4: it has a comment, which JSON does not allow"},
           {"\xef\xbb\xbf[]", "byte 0: it starts with a byte-order mark"},
           {std::string(600, '['), "byte 512: nesting deeper than 512 levels"}}) {
    // Stays empty when Parse takes the text, which then fails the check below, since no expected
    // message is empty.
    std::string refusal;
    try {
      sim::json::Parse(text, sim::json::Writer::kClient);
    } catch (const std::invalid_argument& e) {
      refusal = e.what();
    }
    // Only the beginning is fixed, so a message may go on with further advice.
    EXPECT_THAT(refusal, ::testing::StartsWith(message)) << text;
  }
}

}  // namespace
}  // namespace ovs_test

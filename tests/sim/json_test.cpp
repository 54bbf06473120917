// The one compact JSON writing: its layout, and its two ways with text beyond ASCII.
#include "sim/json.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "ovs_test.h"

namespace ovs_test {
namespace {

using sim::json::Text;

struct QuoteCase {
  const char* name;
  std::string text;
  const char* utf8;
  const char* ascii;
  friend void PrintTo(const QuoteCase& c, std::ostream* out) { *out << c.name; }
};

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, WritesTextAsJsonInEitherForm) {
  EXPECT_EQ(sim::json::Quote(GetParam().text, Text::kUtf8), GetParam().utf8);
  EXPECT_EQ(sim::json::Quote(GetParam().text, Text::kAscii), GetParam().ascii);
}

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
  EXPECT_EQ(sim::json::Compact(ParseJson(R"({"a":[1,-2,true,null],"b":{"c":"d"},"e":0.5})")),
            R"({"a": [1, -2, true, null], "b": {"c": "d"}, "e": 0.5})");
}

TEST(Utf8Test, FindsTheFirstByteThatIsNotUtf8) {
  for (const auto& [text, bad_at] : std::initializer_list<std::pair<std::string, std::size_t>>{
           {"ok \xc3\xa9", std::string::npos},
           {"\xc0\xaf", 0},          // overlong
           {"ab\xed\xa0\x80", 2},    // a surrogate
           {"\xf4\x90\x80\x80", 0},  // past U+10FFFF
           {"abc\xe2\x82", 3}}) {    // cut short
    std::size_t at = std::string::npos;
    EXPECT_EQ(sim::json::IsUtf8(text, &at), bad_at == std::string::npos) << text;
    if (bad_at != std::string::npos) {
      EXPECT_EQ(at, bad_at) << text;
    }
  }
}

// What JsonCpp's strict reader makes of a client's text, as the host configures it: the value,
// or nullopt when it refuses the text.
std::optional<Json::Value> StrictReading(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["allowTrailingCommas"] = false;
  builder["skipBom"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return std::nullopt;
  return value;
}

// A client's text is parsed without the reader when it can be; whichever way, it must come out
// as the reader makes it, to the type of every number, and be refused where the reader refuses
// it.
TEST(ParseTest, AClientsTextBecomesWhatTheStrictReaderMakesOfIt) {
  const std::string deep = std::string(40, '[') + std::string(40, ']');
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
           "]"}) {
    const std::optional<Json::Value> expected = StrictReading(text);
    std::optional<Json::Value> parsed;
    try {
      parsed = sim::json::Parse(text, sim::json::Writer::kClient);
    } catch (const std::invalid_argument&) {
    }
    ASSERT_EQ(parsed.has_value(), expected.has_value()) << text;
    if (expected) {
      EXPECT_EQ(*parsed, *expected) << text;
      EXPECT_EQ(sim::json::Compact(*parsed), sim::json::Compact(*expected)) << text;
    }
  }
}

}  // namespace
}  // namespace ovs_test

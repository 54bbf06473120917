// The one compact JSON writing: its layout, and its two ways with text beyond ASCII.
#include "sim/json.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ovs_test

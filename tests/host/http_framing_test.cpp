// What a request's header says of its framing, read from headers that Beast parsed from the
// bytes a client sends.
#include "http_framing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {
namespace {

namespace http = boost::beast::http;

using Fields = std::vector<std::pair<std::string, std::string>>;

// A header of version (11: HTTP/1.1) whose fields are "Name: value" lines, in order.
RequestHeader Header(const Fields& fields, unsigned version = 11) {
  RequestHeader header;
  header.method(http::verb::post);
  header.target("/api");
  header.version(version);
  // insert adds a field line even where the name is already there, in any case; set would replace
  // the earlier one, and the cases with repeated fields would lose what they test.
  for (const auto& [name, value] : fields) header.insert(name, value);
  return header;
}

TEST(HttpFramingTest, EmptyLinesBeforeARequestLineAreSkippedAndALoneCrWaitsForMore) {
  struct Case {
    std::string_view bytes;
    std::size_t empty_bytes;
    bool request_line_begun;
  };
  // Both counts are of bytes, and a bare LF ends an empty line as CRLF does: "\n\r\n\nGET" is 1 +
  // 2 + 1 = 4. In "\r\n\r" the last CR is left out of the 2, since the next byte decides whether
  // it ends a line or begins the request line.
  const std::vector<Case> cases = {
      {"", 0, false},
      {"G", 0, true},
      {"\r\nGET", 2, true},
      {"\n\r\n\nGET", 4, true},
      {"\r\n\r\n", 4, false},
      {"\r", 0, false},
      {"\r\n\r", 2, false},
      {"\rX", 0, true},  // not an empty line: the request line's, to be
                         // refused as malformed
      {"\r\r\n", 0, true},
      {" \r\n", 0, true},
  };
  for (const Case& c : cases) {
    const LeadingLines lines = EmptyLinesAhead(c.bytes);
    // PrintToString escapes control characters, so a failure shows which CRs and LFs the case
    // held.
    EXPECT_EQ(lines.empty_bytes, c.empty_bytes) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(lines.request_line_begun, c.request_line_begun)
        << testing::PrintToString(std::string(c.bytes));
  }
}

// For a refusal, message is a part of the body to be found in it, not the whole text; where status
// is 0 it stays empty and is not looked at.
struct FramingCase {
  const char* name;
  Fields fields;
  unsigned version;
  int status;  // 0: read as framed
  std::string message;
};

TEST(HttpFramingTest, RefusesEveryTransferEncodingButChunkedAlone) {
  const std::string te = "Transfer-Encoding";
  const std::string not_chunked = "does not end in chunked";
  // Codings are judged as one list over all Transfer-Encoding fields in order: "chunked" then
  // "gzip" reads as "chunked, gzip" and is refused with 400 for its end. A list that ends in its
  // one chunked but has another coding before it gets 501 instead, naming the first such coding.
  // Empty items do not count, so "chunked," still ends in chunked.
  const std::vector<FramingCase> cases = {
      {"NoTransferEncoding", {{"Content-Length", "2"}}, 11, 0, ""},
      {"Chunked", {{te, "chunked"}}, 11, 0, ""},
      {"ChunkedAnyCase", {{te, "ChUnKeD"}}, 11, 0, ""},
      {"ChunkedWithBlanks", {{te, " \t chunked \t"}}, 11, 0, ""},
      {"Http10", {{te, "chunked"}}, 10, 400, "HTTP/1.0"},
      {"BesideContentLength",
       {{"Content-Length", "2"}, {te, "chunked"}},
       11,
       400,
       "both a Content-Length and a Transfer-Encoding"},
      {"NotEndingInChunked", {{te, "chunked, gzip"}}, 11, 400, not_chunked},
      {"OnlyAnotherCoding", {{te, "gzip"}}, 11, 400, not_chunked},
      {"Empty", {{te, ""}}, 11, 400, not_chunked},
      {"OnlyCommas", {{te, " , ,"}}, 11, 400, not_chunked},
      {"EmptyItemAfterChunked", {{te, "chunked,"}}, 11, 0, ""},
      {"ChunkedTwiceInOneField", {{te, "chunked, chunked"}}, 11, 400, "chunked more than once"},
      {"ChunkedTwiceInTwoFields",
       {{te, "chunked"}, {te, "Chunked"}},
       11,
       400,
       "chunked more than once"},
      {"LastFieldNotChunked", {{te, "chunked"}, {te, "gzip"}}, 11, 400, not_chunked},
      {"CodingBeforeChunked", {{te, "gzip, chunked"}}, 11, 501, "gzip"},
      {"CodingInAFieldBefore", {{te, "deflate"}, {te, "chunked"}}, 11, 501, "deflate"},
      {"FirstOfSeveralCodingsNamed", {{te, "br, gzip, chunked"}}, 11, 501, "br"},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The header is a temporary that is gone after this statement, so the checks below may rest
    // only on what the answer itself owns.
    const std::optional<HttpAnswer> refusal = FramingRefusal(Header(c.fields, c.version));
    if (c.status == 0) {
      // The body is streamed only when the check fails, which is when there is a refusal to
      // dereference.
      EXPECT_FALSE(refusal) << refusal->body;
      continue;
    }
    // An ASSERT leaves the whole test, so the optional is not dereferenced when empty, but the
    // cases after this one do not run either.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, c.status);
    EXPECT_NE(refusal->body.find(c.message), std::string::npos) << refusal->body;
    if (c.status == 501) {
      EXPECT_NE(refusal->body.find("is not implemented"), std::string::npos) << refusal->body;
    }
  }
}

TEST(HttpFramingTest, ReadsTheFirstOfEachFieldAndCountsTheRepeatedOnes) {
  struct Case {
    Fields fields;
    HeaderFields read;
  };
  // The expected values stand in the order of the checks below. Names match in any case, so "host"
  // and "HOST" make 2 hosts. The first Expect alone decides expect_continue: a later "other" does
  // not undo it, nor does a later "100-continue" set it.
  const std::vector<Case> cases = {
      {{{"host", "first"},
        {"Origin", "http://a"},
        {"Content-Type", "text/plain"},
        {"Expect", "100-CONTINUE"},
        {"HOST", "second"},
        {"Origin", "http://b"},
        {"Content-Type", "application/json"},
        {"Expect", "other"},
        {"Content-Length", "3"}},
       {2, "first", "http://a", "text/plain", 1, "3", false, true}},
      {{{"Expect", "other"},
        {"Expect", "100-continue"},
        {"Content-Length", "1"},
        {"Content-Length", "2"},
        {"Transfer-Encoding", "chunked"}},
       {0, std::nullopt, std::nullopt, std::nullopt, 2, "1", true, false}},
  };
  for (const Case& c : cases) {
    const RequestHeader header = Header(c.fields);  // which the values read span
    const HeaderFields read = ReadFields(header);
    SCOPED_TRACE(c.fields.front().first);
    EXPECT_EQ(read.hosts, c.read.hosts);
    EXPECT_EQ(read.host, c.read.host);
    EXPECT_EQ(read.origin, c.read.origin);
    EXPECT_EQ(read.content_type, c.read.content_type);
    EXPECT_EQ(read.lengths, c.read.lengths);
    EXPECT_EQ(read.length, c.read.length);
    EXPECT_EQ(read.transfer_encoding, c.read.transfer_encoding);
    EXPECT_EQ(read.expect_continue, c.read.expect_continue);
  }
}

TEST(HttpFramingTest, ALengthIsAmbiguousWhenGivenTwiceOrAsAList) {
  struct Case {
    std::size_t lengths;
    std::string_view length;
    bool ambiguous;
  };
  // A count of 2 is ambiguous even though only the first value, "12", is at hand to compare. With
  // a count of 1 a comma is enough, be the items equal ("12, 12") or the last one empty ("12,").
  const std::vector<Case> cases = {
      {0, "", false}, {1, "12", false}, {2, "12", true}, {1, "12, 12", true}, {1, "12,", true},
  };
  for (const Case& c : cases) {
    HeaderFields fields;
    fields.lengths = c.lengths;
    fields.length = c.length;
    EXPECT_EQ(AmbiguousLength(fields), c.ambiguous) << c.lengths << " " << c.length;
  }
}

TEST(HttpFramingTest, ARepeatedFieldIsTheListOfAllItsValuesInOrder) {
  const RequestHeader header = Header(
      {{"If-Match", "\"a\""}, {"Host", "h"}, {"If-Match", "\"b\", \"c\""}, {"If-None-Match", "*"}});
  EXPECT_EQ(ListField(header, http::field::if_match), "\"a\", \"b\", \"c\"");
  EXPECT_EQ(ListField(header, http::field::if_none_match), "*");
  // An absent field gives nullopt rather than an empty list, so a caller can tell it from a field
  // sent without a value.
  EXPECT_EQ(ListField(header, http::field::origin), std::nullopt);
}

TEST(HttpFramingTest, ARouteIsGivenTheBodyAndThePreconditions) {
  http::request<http::string_body> request{http::verb::put, "/device?x", 11};
  request.set(http::field::if_match, "\"a\"");
  // Inserted rather than set, so that the request carries two If-Match lines, which the route gets
  // joined as one list.
  request.insert(http::field::if_match, "\"b\"");
  request.body() = "{\"a\": 1}";
  const RouteRequest taken = TakeRouteRequest(request, "/device");
  // The path is the one passed in, without the "?x" of the request's target.
  EXPECT_EQ(taken.path, "/device");
  EXPECT_EQ(taken.body, "{\"a\": 1}");
  EXPECT_EQ(taken.if_match, "\"a\", \"b\"");
  EXPECT_EQ(taken.if_none_match, std::nullopt);
}

TEST(HttpFramingTest, ATrailerTakesItsFieldsAsSentAndTheEmptyLine) {
  RequestHeader header = Header({{"Host", "h"}, {"Transfer-Encoding", "chunked"}});
  // The second argument is how many fields the header had before the trailer; those beyond it are
  // the trailer's. Here there are none, which leaves the 2 bytes of the closing empty line.
  EXPECT_EQ(TrailerBytes(header, 2), 2U);
  header.insert("X-Trailer", "abc");
  header.insert("Y", "");
  // A field takes its name, its value and 4 bytes for ": " and CRLF: 2 + 16 + 5 = 23.
  EXPECT_EQ(TrailerBytes(header, 2), 2U + (9 + 3 + 4) + (1 + 0 + 4));
  EXPECT_EQ(TrailerBytes(header, 3), 2U + (1 + 0 + 4));
  EXPECT_EQ(TrailerBytes(header, 10), 2U);  // more fields than the header has
}

TEST(HttpFramingTest, AHeadersLimitCountsItsBytesAndAChunkedBodysExtensionsAndTrailer) {
  HeaderBytes bytes(100);
  // Bytes taken add up from call to call, while those merely read are counted for that call alone:
  // 40 + 60 is exactly the limit and passes, 40 + 61 is over, and 40 + 50 leaves 90 for what
  // follows.
  EXPECT_FALSE(bytes.OverWithHeader(40, 60));
  EXPECT_TRUE(bytes.OverWithHeader(0, 61));  // what is read but not yet taken counts too
  EXPECT_FALSE(bytes.OverWithHeader(50, 0));

  RequestHeader header = Header({{"Host", "h"}, {"Transfer-Encoding", "chunked"}});
  // Marks the two fields present now as the header's own, so that X, inserted later, counts as
  // trailer.
  bytes.ChunkedBodyOf(header);
  EXPECT_FALSE(bytes.OverWithExtension(4));
  EXPECT_FALSE(bytes.OverWithTrailer(header));  // 94 and the empty line's 2
  header.insert("X", "y");                      // 6 more
  EXPECT_TRUE(bytes.OverWithTrailer(header));
  // 94 + 7 = 101 is over even without a trailer.
  EXPECT_TRUE(bytes.OverWithExtension(7));

  bytes.Restart();
  // Passes only because Restart dropped the earlier bytes; it also uses up the limit, so anything
  // further is over.
  EXPECT_FALSE(bytes.OverWithHeader(100, 0));
  bytes.ChunkedBodyOf(header);  // a request whose header has the three fields
  EXPECT_FALSE(bytes.OverWithExtension(0));
  EXPECT_TRUE(bytes.OverWithTrailer(header));  // the empty line alone
  EXPECT_TRUE(bytes.OverWithExtension(1));
}

}  // namespace
}  // namespace host

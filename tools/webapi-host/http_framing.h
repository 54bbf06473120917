// What a request's header says of its framing and of the fields the routes read, as pure
// functions of the header that Beast parsed: the refusals of a body whose end is in doubt, and
// the bytes of a chunked body that are not its data (chunk extensions and trailer fields), which
// count against the header's limit.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "route_table.h"

namespace host {

using RequestHeader = boost::beast::http::request_header<>;

// Empty lines before a request line are skipped (RFC 9112 asks to ignore at least one, as a
// client may end a body with one).
struct LeadingLines {
  std::size_t empty_bytes;  // the empty lines' bytes, each LF or CRLF
  bool request_line_begun;  // a byte after them that is not a CR that may begin a CRLF
};
LeadingLines EmptyLinesAhead(std::string_view bytes);

// A body framed by Transfer-Encoding is read only when its final coding is chunked and no other
// is applied; otherwise where the body ends is in doubt (a proxy in front may have read it
// otherwise), so the request is refused and the connection closed (as RFC 9112 asks).
std::optional<HttpAnswer> FramingRefusal(const RequestHeader& header);

// The fields that the refusals and the routes read, found in one pass over the header (each
// lookup by name walks Beast's ordered set of them). A value is the first field's of its name,
// as Beast's own lookup gives it, and spans the header.
struct HeaderFields {
  std::size_t hosts = 0;
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> content_type;
  std::size_t lengths = 0;  // Content-Length fields
  std::string_view length;
  bool transfer_encoding = false;
  bool expect_continue = false;  // the first Expect is 100-continue
};
HeaderFields ReadFields(const RequestHeader& header);

// Beast takes a repeated Content-Length of one value, and one that lists it twice; both are
// refused, as a proxy in front may have read them otherwise.
bool AmbiguousLength(const HeaderFields& fields);

// A field that may be given more than once, as the list of all its values.
std::optional<std::string> ListField(const RequestHeader& header, boost::beast::http::field name);

// What the route is given of request, whose body is moved into it, at path.
RouteRequest TakeRouteRequest(boost::beast::http::request<boost::beast::http::string_body>& request,
                              std::string path);

// The bytes that count against a request's header limit: its request line and fields, and a
// chunked body's bytes that are not its data (chunk extensions and trailer). The parser holds
// each piece it is given to the limit, not the header as a whole.
class HeaderBytes {
 public:
  explicit HeaderBytes(std::size_t limit) : limit_(limit) {}
  // A new request: nothing counted.
  void Restart() { header_ = framing_ = header_fields_ = 0; }
  // Counts taken bytes of the header; whether they and pending ones, read but not yet taken,
  // are over the limit.
  bool OverWithHeader(std::size_t taken, std::size_t pending);
  // The chunked body of header follows it: its trailer's fields come after the header's.
  void ChunkedBodyOf(const RequestHeader& header);
  // Counts a chunk's extension; whether the count is now over the limit.
  bool OverWithExtension(std::size_t bytes);
  // Whether the count with the trailer of header, the chunked body's, is over the limit.
  bool OverWithTrailer(const RequestHeader& header) const;

 private:
  std::size_t limit_;
  std::size_t header_ = 0;
  std::size_t framing_ = 0;        // the chunk extensions'
  std::size_t header_fields_ = 0;  // the header's own, which the trailer's follow
};

// The bytes the fields after the first header_fields take as they were sent ("Name: value" and
// CRLF each), and the empty line that ends them: a chunked body's trailer.
std::size_t TrailerBytes(const RequestHeader& header, std::size_t header_fields);

}  // namespace host

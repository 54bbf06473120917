/*
 * Checks how a request's body is framed, reads the header fields the server acts on, and keeps
 * header bytes within a limit. FramingRefusal judges Transfer-Encoding, while ReadFields gathers
 * values and counts from which AmbiguousLength judges Content-Length. HeaderBytes keeps a running
 * total: OverWithHeader as the header arrives, ChunkedBodyOf once it is complete, then
 * OverWithExtension and OverWithTrailer for the chunked body. TakeRouteRequest then moves the
 * request into the form a route takes.
 */
#include "http_framing.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "log_field.h"

namespace host {
namespace {

namespace http = boost::beast::http;

// The codings of every Transfer-Encoding field, in order.
std::vector<std::string> TransferCodings(const RequestHeader& header) {
  std::vector<std::string> codings;
  const auto fields = header.equal_range(http::field::transfer_encoding);
  for (auto field = fields.first; field != fields.second; ++field) {
    const std::string value(field->value());
    // Splits at commas and drops blank items: "gzip, ,chunked" gives gzip and chunked. Without a
    // further comma, comma is the value's size, so at ends one past it and the loop stops.
    for (std::size_t at = 0; at <= value.size();) {
      const std::size_t comma = std::min(value.find(',', at), value.size());
      const std::string item = value.substr(at, comma - at);
      const std::size_t first = item.find_first_not_of(" \t");
      if (first != std::string::npos)
        codings.push_back(item.substr(first, item.find_last_not_of(" \t") - first + 1));
      at = comma + 1;
    }
  }
  return codings;
}

}  // namespace

LeadingLines EmptyLinesAhead(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes[at] == '\n') {
      ++at;
    } else if (bytes.substr(at, 2) == "\r\n") {
      at += 2;
    } else {
      break;
    }
  }
  // A lone CR at the end may be half of an empty line whose LF has yet to come, so it does not
  // count as the start of a request: "\r\n\r" gives {2, false}, "\r\nG" gives {2, true}.
  return {at, at < bytes.size() && bytes.substr(at) != "\r"};
}

std::optional<HttpAnswer> FramingRefusal(const RequestHeader& header) {
  if (header.count(http::field::transfer_encoding) == 0) return std::nullopt;
  // Beast writes the version as major times ten plus minor, so HTTP/1.1 is 11.
  if (header.version() < 11)
    return Failure(400, "an HTTP/1.0 request cannot have a Transfer-Encoding");
  if (header.count(http::field::content_length) > 0)
    return Failure(400, "the request has both a Content-Length and a Transfer-Encoding");
  const std::vector<std::string> codings = TransferCodings(header);
  const auto chunked = [](const std::string& coding) {
    return boost::beast::iequals(coding, "chunked");
  };
  // The empty check comes first, as back() needs an element; a field holding only commas yields
  // none.
  if (codings.empty() || !chunked(codings.back()))
    return Failure(400, "the request's Transfer-Encoding does not end in chunked");
  const auto before = std::vector<std::string>(codings.begin(), codings.end() - 1);
  if (std::any_of(before.begin(), before.end(), chunked))
    return Failure(400, "the request's Transfer-Encoding applies chunked more than once");
  if (!before.empty()) {
    // Reached only by a well-formed list, hence 501 and not 400: "gzip, chunked" ends here, while
    // "gzip" alone was refused above.
    return Failure(501, "the Transfer-Encoding " + LogField(before.front()) +
                            " is not implemented; only chunked is");
  }
  return std::nullopt;
}

// Of a repeated field the first value is kept; for Host and Content-Length the repeats are counted
// too, so that a caller can tell.
HeaderFields ReadFields(const RequestHeader& header) {
  HeaderFields fields;
  bool expect_seen = false;
  for (const auto& field : header) {
    const std::string_view value(field.value().data(), field.value().size());
    switch (field.name()) {
      case http::field::host:
        if (fields.hosts++ == 0) fields.host = value;
        break;
      case http::field::origin:
        if (!fields.origin) fields.origin = value;
        break;
      case http::field::content_type:
        if (!fields.content_type) fields.content_type = value;
        break;
      case http::field::content_length:
        if (fields.lengths++ == 0) fields.length = value;
        break;
      case http::field::transfer_encoding:
        fields.transfer_encoding = true;
        break;
      case http::field::expect:
        // exchange returns the old mark, so only the first Expect field decides.
        if (!std::exchange(expect_seen, true))
          fields.expect_continue = boost::beast::iequals(field.value(), "100-continue");
        break;
      default:
        break;
    }
  }
  return fields;
}

bool AmbiguousLength(const HeaderFields& fields) {
  // Equal values do not help: both two fields of 5 and one field "5, 5" are ambiguous.
  return fields.lengths > 1 || fields.length.find(',') != std::string_view::npos;
}

std::optional<std::string> ListField(const RequestHeader& header, http::field name) {
  std::optional<std::string> list;
  const auto [first, last] = header.equal_range(name);
  // Repeated fields become one list, as HTTP allows for such fields. A field present but empty
  // gives an empty string, an absent one nullopt.
  for (auto field = first; field != last; ++field)
    list = (list ? *list + ", " : "") + std::string(field->value());
  return list;
}

RouteRequest TakeRouteRequest(http::request<http::string_body>& request, std::string path) {
  RouteRequest taken;
  taken.path = std::move(path);
  // The body is moved, not copied, so request's own body must not be read afterwards.
  taken.body = std::move(request.body());
  taken.if_match = ListField(request, http::field::if_match);
  taken.if_none_match = ListField(request, http::field::if_none_match);
  return taken;
}

bool HeaderBytes::OverWithHeader(std::size_t taken, std::size_t pending) {
  // Bytes taken are added for good, pending ones only for this check. With a limit of 100, 60
  // taken and 30 pending pass at 90; 30 more taken with 20 pending make 110, which is over.
  header_ += taken;
  return header_ + pending > limit_;
}

void HeaderBytes::ChunkedBodyOf(const RequestHeader& header) {
  framing_ = 0;
  // The count of fields before the body lets TrailerBytes skip that many and count the rest.
  header_fields_ = static_cast<std::size_t>(std::distance(header.begin(), header.end()));
}

bool HeaderBytes::OverWithExtension(std::size_t bytes) {
  framing_ += bytes;
  return header_ + framing_ > limit_;
}

bool HeaderBytes::OverWithTrailer(const RequestHeader& header) const {
  return header_ + framing_ + TrailerBytes(header, header_fields_) > limit_;
}

std::size_t TrailerBytes(const RequestHeader& header, std::size_t header_fields) {
  constexpr std::size_t kSeparators = 4;  // ": " and CRLF
  std::size_t bytes = 2;                  // the empty line
  auto field = header.begin();
  // The step is capped at the number of fields, so the iterator cannot pass the end. One trailer
  // field "A: b" then counts 1 + 1 + 4, and 8 with the empty line.
  std::advance(field, std::min(header_fields, static_cast<std::size_t>(
                                                  std::distance(header.begin(), header.end()))));
  for (; field != header.end(); ++field)
    bytes += field->name_string().size() + field->value().size() + kSeparators;
  return bytes;
}

}  // namespace host

/*
 * Turns the bytes a connection commits to buffer_ into one request at a time. Begin comes before
 * any parsing; then ParseHeader is repeated while it returns need_more, TakeBodyFor sets the
 * route's limits, and ParseBody is repeated likewise. Each parsing step consumes from buffer_ what
 * the parser took and leaves the rest for the next.
 */
#include "request_reader.h"

#include <boost/beast/http/error.hpp>
#include <string_view>

namespace host {

namespace http = boost::beast::http;

boost::asio::mutable_buffer RequestReader::Discard(std::size_t bytes) {
  buffer_.clear();
  return buffer_.prepare(bytes);
}

bool RequestReader::SkipEmptyLines() {
  const LeadingLines lines =
      EmptyLinesAhead({static_cast<const char*>(buffer_.cdata().data()), buffer_.size()});
  buffer_.consume(lines.empty_bytes);
  return lines.request_line_begun;
}

void RequestReader::Begin() {
  method_.clear();
  target_.clear();
  head_ = false;
  parser_.emplace();
  parser_->header_limit(kMaxHeader);
  // Lifts Beast's default limit, which could refuse a body before the route's own limit is known.
  parser_->body_limit(boost::none);
  header_bytes_.Restart();
}

void RequestReader::ReadRequestLine() {
  const RequestHeader& header = parser_->get();
  method_ = std::string(header.method_string());
  target_ = std::string(header.target());
  head_ = header.method() == http::verb::head;
}

boost::beast::error_code RequestReader::ParseHeader() {
  boost::beast::error_code ec;
  const std::size_t taken = buffer_.size() == 0 ? 0 : parser_->put(buffer_.data(), ec);
  buffer_.consume(taken);
  if (ec && ec != http::error::need_more) return ec;
  const bool done = parser_->is_header_done();
  // Until the header ends, the bytes still buffered belong to it and count too; afterwards they
  // are not the header's.
  if (header_bytes_.OverWithHeader(taken, done ? 0 : buffer_.size()))
    return http::error::header_limit;
  return done ? boost::beast::error_code{} : http::error::need_more;
}

void RequestReader::TakeBodyFor(const Route& route) {
  parser_->body_limit(route.max_body);
  if (!parser_->chunked()) return;
  header_bytes_.ChunkedBodyOf(parser_->get());
  // Beast keeps a reference to this callback, so it has to be a member that outlives the parse.
  parser_->on_chunk_header(count_extension_);
}

boost::beast::error_code RequestReader::ParseBody() {
  boost::beast::error_code ec;
  while (!parser_->is_done() && !ec) {
    const std::size_t taken = buffer_.size() == 0 ? 0 : parser_->put(buffer_.data(), ec);
    buffer_.consume(taken);
    // Without this, a parser that takes nothing and reports no error would keep the loop running
    // forever.
    if (taken == 0 && !ec) ec = http::error::need_more;
  }
  return ec;
}

boost::beast::error_code RequestReader::FailureAtBodyEnd(boost::beast::error_code ec) const {
  if (!ec && parser_->chunked() && header_bytes_.OverWithTrailer(parser_->get()))
    return http::error::header_limit;
  return ec;
}

bool RequestReader::KeptAliveWhenRefused() const {
  return HeaderDone() && parser_->is_done() && parser_->keep_alive();
}

}  // namespace host

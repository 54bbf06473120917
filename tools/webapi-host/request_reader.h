// What a connection has read of its client and not yet parsed, and the parser of the request it
// is reading: the bytes each read may add, the empty lines skipped before a request, and the
// header's and a chunked body's bytes held to kMaxHeader. The reads themselves are the
// connection's.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "http_framing.h"
#include "route_table.h"
#include "serve.h"

namespace host {

class RequestReader {
 public:
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  RequestReader() = default;
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Whether the buffer holds memory yet: a connection that has sent nothing takes none.
  bool HoldsMemory() const { return buffer_.capacity() > 0; }
  std::size_t BufferedBytes() const { return buffer_.size(); }
  // What a read may add to the buffer, which holds at most kMaxBuffered bytes; empty when full.
  boost::asio::mutable_buffer Room() { return buffer_.prepare(kMaxBuffered - buffer_.size()); }
  bool Full() const { return buffer_.size() == kMaxBuffered; }
  void Received(std::size_t bytes) { buffer_.commit(bytes); }
  // Drops what is buffered; the room for a read of what follows a refusal, which is not kept.
  boost::asio::mutable_buffer Discard(std::size_t bytes);

  // The connection stays idle while it sends only empty lines. Whether a request line has begun.
  bool SkipEmptyLines();

  // A new request: a parser without the route's body limit, which is not yet known.
  void Begin();
  // Keeps the method and target of the request, whose header is done.
  void ReadRequestLine();
  const std::string& Method() const { return method_; }  // empty until the header is done
  const std::string& Target() const { return target_; }
  bool IsHead() const { return head_; }
  // Parses the header's bytes buffered: nothing when the header is done, need_more when it goes
  // on past them, or why it cannot be read.
  boost::beast::error_code ParseHeader();
  // The route's body limit, and the count of a chunked body's extensions and trailer.
  void TakeBodyFor(const Route& route);
  // Gives the parser the body's bytes buffered; need_more when the body goes on past them.
  boost::beast::error_code ParseBody();
  // The failure of a body whose parse ended with ec: ec, or header_limit when a chunked body's
  // trailer takes the header's bytes over the limit.
  boost::beast::error_code FailureAtBodyEnd(boost::beast::error_code ec) const;

  Parser& Request() { return *parser_; }
  const Parser& Request() const { return *parser_; }
  bool HeaderDone() const { return parser_ && parser_->is_header_done(); }
  // Whether the connection may stay open after a refusal: the request has no body left unread.
  bool KeptAliveWhenRefused() const;
  // The request's HTTP version, 10 or 11; 11 before its request line is read.
  unsigned Version() const { return HeaderDone() ? parser_->get().version() : 11; }

 private:
  boost::beast::flat_buffer buffer_{kMaxBuffered};
  std::optional<Parser> parser_;
  HeaderBytes header_bytes_{kMaxHeader};
  std::string method_;
  std::string target_;
  bool head_ = false;
  std::function<void(std::uint64_t, boost::beast::string_view, boost::beast::error_code&)>
      count_extension_ = [this](std::uint64_t /*size*/, boost::beast::string_view extension,
                                boost::beast::error_code& ec) {
        if (header_bytes_.OverWithExtension(extension.size()))
          ec = boost::beast::http::error::header_limit;
      };
};

}  // namespace host

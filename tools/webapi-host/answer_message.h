// The answer a connection sends, as one message kept from one answer to the next.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/span_body.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "answer.h"

namespace host {

// The fields every answer carries are set once: no page of another site may frame what this
// server answers (clickjacking), and no browser takes an answer for another type than it is
// sent as. The others are set again only when an answer differs from the last in its version,
// status, type, length, keep-alive or fields of its own, as Beast allocates every field it sets.
class AnswerMessage {
 public:
  using Message = boost::beast::http::response<boost::beast::http::span_body<const char>>;

  AnswerMessage();

  // The message of answer, whose body it keeps until the next, for a request of HTTP version
  // (10 or 11); with the body's length but not the body for a HEAD request.
  const Message& Prepare(HttpAnswer answer, unsigned version, bool keep_alive, bool head);

 private:
  // What the fields beside the constant ones were set for.
  struct Shape {
    unsigned version = 0;
    int status = 0;
    std::string_view content_type;
    std::size_t size = 0;
    bool keep_alive = false;
    bool operator==(const Shape& other) const;
  };

  void Clear();
  void SetFields(const HttpAnswer& answer, const Shape& shape);

  Message message_;
  std::string body_;                                // what the message's body spans, or
  std::shared_ptr<const std::string> shared_body_;  // this, when set
  Shape shape_;
  bool reusable_ = false;  // the fields are shape_'s alone: no field of an answer's own
};

}  // namespace host

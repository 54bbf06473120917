/*
 * Keeps one Beast message alive between answers and rewrites its fields only when they would
 * differ. Each answer's body is moved into the object and the message merely spans it, so a
 * returned message holds good until the next call of Prepare.
 */
#include "answer_message.h"

#include <boost/beast/core/string.hpp>
#include <iterator>
#include <utility>

namespace host {
namespace {

namespace http = boost::beast::http;

constexpr char kNoSniff[] = "X-Content-Type-Options";  // a field Beast has no name for

}  // namespace

bool AnswerMessage::Shape::operator==(const Shape& other) const {
  return version == other.version && status == other.status && content_type == other.content_type &&
         size == other.size && keep_alive == other.keep_alive;
}

AnswerMessage::AnswerMessage() {
  message_.set(http::field::x_frame_options, "DENY");
  message_.set(kNoSniff, "nosniff");
}

const AnswerMessage::Message& AnswerMessage::Prepare(HttpAnswer answer, unsigned version,
                                                     bool keep_alive, bool head) {
  shared_body_ = std::move(answer.shared_body);
  body_ = std::move(answer.body);
  // The span needs the members, not answer's strings, which have just been moved from and end with
  // this call.
  const std::string& body = shared_body_ ? *shared_body_ : body_;
  const Shape shape{version, answer.status, answer.content_type, body.size(), keep_alive};
  message_.body() = {body.data(), body.size()};
  // Two 20-byte JSON answers of status 200 in a row share their fields; a 21-byte one needs a new
  // Content-Length.
  if (!(reusable_ && answer.headers.empty() && shape == shape_)) SetFields(answer, shape);
  // Emptied only after the fields are set, so Content-Length still gives the full size.
  if (head) message_.body() = {};
  return message_;
}

void AnswerMessage::SetFields(const HttpAnswer& answer, const Shape& shape) {
  Clear();
  message_.version(shape.version);
  message_.result(static_cast<unsigned>(shape.status));
  message_.set(http::field::content_type, shape.content_type);
  for (const auto& [name, value] : answer.headers) message_.set(name, value);
  // Comes after the version, which decides whether a Connection field is needed.
  message_.keep_alive(shape.keep_alive);
  message_.prepare_payload();
  shape_ = shape;
  reusable_ = answer.headers.empty();
}

void AnswerMessage::Clear() {
  for (auto field = message_.begin(); field != message_.end();) {
    const bool constant = field->name() == http::field::x_frame_options ||
                          boost::beast::iequals(field->name_string(), kNoSniff);
    field = constant ? std::next(field) : message_.erase(field);
  }
}

}  // namespace host

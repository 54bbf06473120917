// The message a connection keeps from one answer to the next sends each answer as a message
// made for it alone would.
#include "answer_message.h"

#include <gtest/gtest.h>

#include <boost/beast/http/write.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace host {
namespace {

// The defaults describe a plain HTTP/1.1 exchange: Beast writes version 1.1 as 11 and 1.0 as 10. A
// case states only what differs.
struct Sent {
  HttpAnswer answer;
  unsigned version = 11;
  bool keep_alive = true;
  bool head = false;
};

std::string Bytes(const AnswerMessage::Message& message) {
  std::ostringstream out;
  out << message;
  return out.str();
}

HttpAnswer WithAllow(HttpAnswer answer) {
  answer.headers.emplace_back("Allow", "GET, POST");
  return answer;
}

// The text travels in shared_body, while the answer's own body is made from an empty string.
HttpAnswer Shared(std::string text) {
  HttpAnswer answer = JsonAnswer(200, "");
  answer.shared_body = std::make_shared<const std::string>(std::move(text));
  return answer;
}

TEST(AnswerMessageTest, SendsEveryAnswerOfASequenceAsAMessageMadeForItAlone) {
  // The order matters, since each change could leave something behind in the kept message. The 405
  // with Allow is followed by one without it, the head answer by the same answer in full, and the
  // 304 and the HTML page by other content types or bodies.
  const std::vector<Sent> sequence = {
      {JsonAnswer(200, R"({"success": true})")},
      {JsonAnswer(200, R"({"success": true})")},
      {JsonAnswer(200, R"({"success": false})")},
      {WithAllow(Failure(405, "PUT is not served"))},
      {Failure(405, "PUT is not served")},
      {JsonAnswer(200, R"({"success": false})")},
      {JsonAnswer(200, R"({"success": false})"), 10, true},
      {JsonAnswer(200, R"({"success": false})"), 11, false},
      {JsonAnswer(200, R"({"success": false})"), 11, true, true},
      {JsonAnswer(200, R"({"success": false})")},
      {Shared(R"({"apis": []})")},
      {HttpAnswer{304, "", "application/json", {}, nullptr}},
      {HttpAnswer{200, "<html></html>", "text/html", {}, nullptr}},
      {JsonAnswer(200, R"({"success": true})")},
  };
  // This message lives through the whole sequence, while the one it is compared with is made anew
  // for each answer. Comparing the written bytes covers status line, fields and body together.
  AnswerMessage kept;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    const Sent& sent = sequence[i];
    AnswerMessage fresh;
    EXPECT_EQ(Bytes(kept.Prepare(sent.answer, sent.version, sent.keep_alive, sent.head)),
              Bytes(fresh.Prepare(sent.answer, sent.version, sent.keep_alive, sent.head)))
        << "answer " << i;
  }
}

TEST(AnswerMessageTest, CarriesTheFieldsEveryAnswerCarries) {
  AnswerMessage message;
  const std::string bytes = Bytes(message.Prepare(JsonAnswer(200, "{}"), 11, true, false));
  EXPECT_NE(bytes.find("X-Frame-Options: DENY\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << bytes;
  // The text given is two bytes long, so the expected 3 holds JsonAnswer to a body one byte longer
  // than its text.
  EXPECT_NE(bytes.find("Content-Length: 3\r\n"), std::string::npos) << bytes;
}

}  // namespace
}  // namespace host

/*
 * Builds answers in layers: a retry is a failure with one more header, and a failure is an error
 * text ended with the same newline as other JSON.
 */
#include "answer.h"

#include "reply.h"

namespace host {

HttpAnswer JsonAnswer(int status, std::string text) {
  HttpAnswer answer;
  answer.status = status;
  answer.body = std::move(text);
  answer.body += '\n';
  return answer;
}

HttpAnswer Failure(int status, const std::string& message) {
  return JsonAnswer(status, RenderHostError(message));
}

HttpAnswer RetryLater(const std::string& message) {
  HttpAnswer answer = Failure(503, message);
  answer.headers.emplace_back("Retry-After", "1");
  return answer;
}

}  // namespace host

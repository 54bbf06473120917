#include "answer.h"

#include <json/value.h>

#include "sim/json.h"

namespace host {

HttpAnswer JsonAnswer(int status, std::string text) {
  HttpAnswer answer;
  answer.status = status;
  answer.body = std::move(text);
  answer.body += '\n';
  return answer;
}

std::string FailureText(const std::string& message) {
  return R"({"success": false, "error": {"message": )" +
         sim::json::Compact(Json::Value(message), sim::json::Text::kAscii) + "}}";
}

HttpAnswer Failure(int status, const std::string& message) {
  return JsonAnswer(status, FailureText(message));
}

HttpAnswer RetryLater(const std::string& message) {
  HttpAnswer answer = Failure(503, message);
  answer.headers.emplace_back("Retry-After", "1");
  return answer;
}

}  // namespace host

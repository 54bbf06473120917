// What the server sends for a request, apart from any HTTP library: its status, body and
// headers, and the host's own failures.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

struct HttpAnswer {
  int status;
  std::string body;                                          // sent as it is
  std::string_view content_type = "application/json";        // a literal's or an embedded file's
  std::vector<std::pair<std::string, std::string>> headers;  // beside Content-Type
  // Sent instead of body when set: bytes that several answers share.
  std::shared_ptr<const std::string> shared_body = nullptr;
};

// status and text, a JSON document, with a newline.
HttpAnswer JsonAnswer(int status, std::string text);

// The host's own failure: {"success": false, "error": {"message": MESSAGE}} and a newline.
HttpAnswer Failure(int status, const std::string& message);
// The same with 503 and Retry-After: 1, for what may be served a moment later.
HttpAnswer RetryLater(const std::string& message);

}  // namespace host

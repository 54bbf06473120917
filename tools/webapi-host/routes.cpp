/*
 * Builds the routes for the simulated device, for traced calls and for the console's files, each
 * bound to a lambda that makes its answer. The device handlers turn a sim::StateError into a
 * failure whose text has first gone through the redactor. Tracing wraps whatever call it is handed
 * and changes only the body of the answer.
 */
#include "routes.h"

#include "console.h"
#include "log_capture.h"
#include "sim/json.h"

namespace host {
namespace {

const char kDevicePath[] = "/device";
const char kTracePath[] = "/api/trace";

std::string StringArray(const std::vector<std::string>& items) {
  std::string out = "[";
  // The opening bracket alone has size 1, so only the first item goes without a separator; no
  // items give [].
  for (const std::string& item : items)
    out += (out.size() > 1 ? ", " : "") + sim::json::Quote(item);
  return out + "]";
}

HttpAnswer AssetAnswer(const console::Asset& asset) {
  HttpAnswer answer{200, std::string(asset.body), std::string(asset.content_type), {}};
  for (const console::Header& header : console::kAssetHeaders)
    answer.headers.emplace_back(header.name, header.value);
  return answer;
}

}  // namespace

HttpAnswer Traced(const std::function<HttpAnswer()>& call) {
  // Both objects must exist before call() runs and live until their contents are read below.
  const sim::CallScope scope(sim::CallScope::kRecorded);
  const LogCapture log;
  HttpAnswer answer = call();
  // The reply is spliced in as JSON, not quoted. For an empty body, npos + 1 wraps to 0 and the
  // reply is empty.
  const std::string reply = answer.body.substr(0, answer.body.find_last_not_of('\n') + 1);
  answer.body = R"({"reply": )" + reply + R"(, "calls": )" +
                StringArray(sim::Encode(scope.Journal())) + R"(, "log": )" +
                StringArray(log.Lines()) + "}\n";
  return answer;
}

HttpAnswer AnswerDevice(const Redactor& redact) {
  try {
    return {200, sim::StateText(), "application/json", {}};
  } catch (const sim::StateError& e) {
    return Failure(500, redact(e.what()));
  }
}

HttpAnswer ReplaceDevice(const std::string& body, const Redactor& redact) {
  try {
    sim::ReplaceState(body);
  } catch (const sim::StateError& e) {
    return Failure(400, redact(e.what()));
  }
  return AnswerDevice(redact);
}

// The handlers copy call but hold redact and each file by reference, so those must outlive the
// routes.
std::vector<Route> ConsoleRoutes(const std::function<HttpAnswer(RouteRequest&)>& call,
                                 const Redactor& redact) {
  std::vector<Route> routes = {
      {"POST", kTracePath, Policy::kJsonChange, kMaxCallBody,
       [call](RouteRequest& request) { return Traced([&] { return call(request); }); }},
      {"GET", kDevicePath, Policy::kRead, kMaxCallBody,
       [&redact](RouteRequest&) { return AnswerDevice(redact); }},
      {"PUT", kDevicePath, Policy::kJsonChange, kMaxDeviceBody,
       [&redact](RouteRequest& request) { return ReplaceDevice(request.body, redact); }},
  };
  for (const console::File& file : console::Files()) {
    routes.push_back({"GET", file.path.c_str(), Policy::kRead, kMaxCallBody,
                      [&file](RouteRequest&) { return AssetAnswer(file.asset); }});
  }
  return routes;
}

}  // namespace host

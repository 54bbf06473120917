#include "console_routes.h"

#include <malloc.h>

#include <algorithm>

#include "api_routes.h"
#include "console.h"
#include "log_capture.h"
#include "sim/json.h"

namespace host {
namespace {

const char kDevicePath[] = "/device";
const char kTracePath[] = "/api/trace";
const char kFixturesPath[] = "/api/fixtures";

std::string StringArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items)
    out += (out.size() > 1 ? ", " : "") + sim::json::Quote(item);
  return out + "]";
}

HttpAnswer AssetAnswer(const console::Asset& asset) {
  HttpAnswer answer{200, std::string(asset.body), asset.content_type, {}};
  for (const console::Header& header : console::kAssetHeaders)
    answer.headers.emplace_back(header.name, header.value);
  return answer;
}

}  // namespace

std::string TraceText(const std::string& reply, const std::vector<std::string>& calls,
                      const std::vector<std::string>& log) {
  return R"({"reply": )" + reply + R"(, "calls": )" + StringArray(calls) + R"(, "log": )" +
         StringArray(log) + "}\n";
}

HttpAnswer Traced(const std::function<HttpAnswer()>& call) {
  const sim::CallScope scope(sim::CallScope::kRecorded);
  const LogCapture log;
  HttpAnswer answer = call();
  const std::string reply = answer.body.substr(0, answer.body.find_last_not_of('\n') + 1);
  answer.body = TraceText(reply, sim::Encode(scope.Journal()), log.Lines());
  return answer;
}

HttpAnswer AnswerDevice(const Redactor& redact) {
  try {
    const sim::StateView view = sim::ViewState();
    HttpAnswer answer{200, "", "application/json", {{"ETag", "\"" + view.tag + "\""}}};
    answer.shared_body = view.text;
    return answer;
  } catch (const sim::StateError& e) {
    return Failure(500, redact(e.what()));
  }
}

std::optional<std::vector<std::string>> MatchedTags(const std::optional<std::string>& if_match) {
  if (!if_match) return std::nullopt;
  std::vector<std::string> tags;
  std::size_t at = 0;
  const auto skip = [&](const char* characters) {
    at = std::min(if_match->find_first_not_of(characters, at), if_match->size());
  };
  for (skip(" \t,"); at < if_match->size(); skip(" \t,")) {
    if (if_match->compare(at, 1, "*") == 0) return std::nullopt;
    const bool weak = if_match->compare(at, 2, "W/") == 0;
    if (weak) at += 2;
    const std::size_t end =
        if_match->compare(at, 1, "\"") == 0 ? if_match->find('"', at + 1) : std::string::npos;
    if (end == std::string::npos) break;  // not an entity tag: nothing more matches
    if (!weak) tags.push_back(if_match->substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return tags;
}

HttpAnswer ReplaceDevice(RouteRequest& request, const Redactor& redact) {
  try {
    sim::ReplaceState(std::move(request.body), MatchedTags(request.if_match));
  } catch (const sim::StateConflict& e) {
    return Failure(412, redact(e.what()) + "; read it again, or send If-Match: * to replace it");
  } catch (const sim::StateRefused& e) {
    return Failure(400, redact(e.what()));
  } catch (const sim::StateError& e) {
    return Failure(500, redact(e.what()));
  }
  HttpAnswer answer = AnswerDevice(redact);
  // The parse and the state replaced free many times the body's size at once, which glibc
  // would keep for reuse.
  malloc_trim(0);
  return answer;
}

std::vector<Route> ConsoleRoutes(const Catalog& catalog, const Redactor& redact,
                                 const CallRunner& runner, const ConsoleSaves& saves) {
  std::vector<Route> routes = {
      {"POST", kTracePath, Policy::kJsonChange, kMaxCallBody,
       [&catalog, &redact, &runner](RouteRequest& request) {
         if (!runner) return Traced([&] { return AnswerCall(catalog, redact, request); });
         FoundCall call = FindCall(catalog, redact, request);
         if (call.failure) return Traced([&] { return std::move(*call.failure); });
         return runner(*call.row, std::move(call.params), true);
       }},
      // The history's calls carry the device each saw: one save at a time.
      {"POST", kFixturesPath, Policy::kJsonChange, kMaxDeviceBody,
       [saves](RouteRequest& request) { return SaveConsoleFixtures(saves, request.body); },
       std::make_shared<Slots>(1)},
      {"GET", kDevicePath, Policy::kRead, kMaxCallBody,
       [&redact](RouteRequest&) { return AnswerDevice(redact); }},
      // A body of a state file's size takes many times that once parsed: one at a time.
      {"PUT", kDevicePath, Policy::kJsonChange, kMaxDeviceBody,
       [&redact](RouteRequest& request) { return ReplaceDevice(request, redact); },
       std::make_shared<Slots>(1)},
  };
  for (const console::File& file : console::Files()) {
    routes.push_back({"GET", file.path.c_str(), Policy::kRead, kMaxCallBody,
                      [&file](RouteRequest&) { return AssetAnswer(file.asset); }});
  }
  return routes;
}

}  // namespace host

/*
 * Builds the console's route table and answers its routes: static files, the simulated device read
 * and replaced whole, traced calls and the saving of fixtures. ConsoleRoutes makes the table from
 * lambdas that hold catalog, redact and runner by reference, so those objects must outlive the
 * routes; saves is copied into its lambda, but what it refers to must live as long. A device that
 * is replaced is answered through AnswerDevice, so the client gets the text and tag as read after
 * the write. Errors of the simulator become HTTP statuses here, their messages passed through
 * redact first.
 */
#include "console_routes.h"

#include <malloc.h>

#include <algorithm>

#include "api_routes.h"
#include "console.h"
#include "log_capture.h"
#include "preconditions.h"
#include "sim/json.h"

namespace host {
namespace {

const char kDevicePath[] = "/device";
const char kTracePath[] = "/api/trace";
const char kFixturesPath[] = "/api/fixtures";

std::string StringArray(const std::vector<std::string>& items) {
  std::string out = "[";
  // Once an item is in, out is longer than its bracket, since even an empty string quotes to two
  // characters; so the comma test holds for "" as well.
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
  // For "{}\n" the last character that is no newline is at 1, so two are kept. When there is none,
  // npos + 1 wraps to 0 and reply is empty.
  const std::string reply = answer.body.substr(0, answer.body.find_last_not_of('\n') + 1);
  answer.body = TraceText(reply, sim::Encode(scope.Journal()), log.Lines());
  return answer;
}

HttpAnswer AnswerDevice(const Redactor& redact) {
  try {
    // Text and tag are taken from one view, so the ETag belongs to the body sent with it.
    const sim::RenderedState view = sim::RenderedCommittedState();
    HttpAnswer answer{200, "", "application/json", {{"ETag", "\"" + view.tag + "\""}}};
    answer.shared_body = view.text;
    return answer;
  } catch (const sim::StateError& e) {
    return Failure(500, redact(e.what()));
  }
}

HttpAnswer ReplaceDevice(RouteRequest& request, const Redactor& redact) {
  // A client's text is held to JSON's letter; the state file's reader allows a hand edit more.
  // Its names are left to the reader, which refuses one given twice.
  if (request.body.empty()) return Failure(400, "the request body is empty");
  if (const std::optional<std::string> fault = sim::json::SyntaxFault(request.body, false))
    return Failure(400, "the request body is not valid JSON: " + *fault);
  try {
    std::optional<std::vector<std::string>> tags;
    // With neither header tags stays empty and the replacement is unconditional. Otherwise the
    // tags go on to ReplaceState with the body, and its StateConflict becomes the 412 below.
    if (request.if_match || request.if_none_match) {
      Replacement replacement = Preconditions(request, sim::RenderedCommittedState().tag);
      if (replacement.refusal) return std::move(*replacement.refusal);
      tags = std::move(replacement.tags);
    }
    sim::ReplaceState(std::move(request.body), tags);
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
         // A call that was not found never reaches runner, yet is answered in the trace's form,
         // around a lambda that only hands over the failure.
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
  // The handlers refer to the elements of Files() themselves, so that list must outlive the
  // routes.
  for (const console::File& file : console::Files()) {
    routes.push_back({"GET", file.path.c_str(), Policy::kRead, kMaxCallBody,
                      [&file](RouteRequest&) { return AssetAnswer(file.asset); }});
  }
  return routes;
}

}  // namespace host

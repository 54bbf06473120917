#include "routes.h"

#include <json/writer.h>

#include <vector>

#include "log_capture.h"
#include "sim/device.h"

namespace host {
namespace {

std::string Quoted(const std::string& text) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, Json::Value(text));
}

std::string StringArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) out += (out.size() > 1 ? ", " : "") + Quoted(item);
  return out + "]";
}

}  // namespace

HttpAnswer Failure(int status, const std::string& message) {
  return {status, RenderHostError(message) + "\n"};
}

HttpAnswer AnswerCall(const Catalog& catalog, const std::string& body, std::string& call_name) {
  CallRequest request;
  try {
    request = ParseCallRequest(body);
  } catch (const HostError& e) {
    return Failure(400, e.what());
  }
  call_name = request.api + "." + request.method;
  const KIVO::APITableEntry* row = nullptr;
  try {
    row = &catalog.Find(request.api, request.method);
  } catch (const HostError& e) {
    return Failure(404, e.what());
  }
  try {
    return {200, RenderReply(Invoke(*row, request.params)) + "\n"};
  } catch (const HostError& e) {
    return Failure(500, e.what());
  }
}

HttpAnswer AnswerTrace(const Catalog& catalog, const std::string& body, std::string& call_name) {
  const sim::CallScope scope(sim::CallScope::kRecorded);
  const LogCapture log;
  const HttpAnswer call = AnswerCall(catalog, body, call_name);
  const std::string calls = StringArray(sim::Encode(scope.Journal()));
  const std::string lines = StringArray(log.Lines());
  const std::string reply = call.body.substr(0, call.body.size() - 1);
  return {call.status,
          R"({"reply": )" + reply + R"(, "calls": )" + calls + R"(, "log": )" + lines + "}\n"};
}

HttpAnswer AnswerDevice() {
  try {
    return {200, sim::StateText()};
  } catch (const sim::StateError& e) {
    return Failure(500, e.what());
  }
}

HttpAnswer ReplaceDevice(const std::string& body) {
  try {
    sim::ReplaceState(body);
  } catch (const sim::StateError& e) {
    return Failure(400, e.what());
  }
  return AnswerDevice();
}

}  // namespace host

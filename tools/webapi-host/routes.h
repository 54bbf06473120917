// What the host answers over HTTP, apart from any HTTP library: the calls, the traced calls and
// the simulated device.
#pragma once

#include <cstddef>
#include <string>

#include "host.h"
#include "sim/device.h"

namespace host {

struct HttpAnswer {
  int status;
  std::string body;  // JSON, ending in a newline
};

// The largest body of a call; the device is read and written whole, so its limit is the state
// file's.
constexpr std::size_t kMaxCallBody = std::size_t{64} * 1024;
constexpr std::size_t kMaxDeviceBody = sim::kMaxStateFileBytes;

// POST /api: 200 and the reply, or the host's failure: 400 (the body), 404 (no such API or
// method), 500 (the call). call_name is set to API.METHOD once the body names them.
HttpAnswer AnswerCall(const Catalog& catalog, const std::string& body, std::string& call_name);

// POST /api/trace: what AnswerCall answers, as {"reply": REPLY, "calls": [CALL...], "log":
// [LINE...]}: the platform calls made for this call alone, each with its result, and the lines
// sent to the system log, in order.
HttpAnswer AnswerTrace(const Catalog& catalog, const std::string& body, std::string& call_name);

// GET /device: the state file's JSON text.
HttpAnswer AnswerDevice();

// PUT /device: the body replaces the device when it is a state file the host would load (400
// and the message naming the member at fault when not, and nothing changes); answers the new
// state as GET does.
HttpAnswer ReplaceDevice(const std::string& body);

// The host's failure with status and message.
HttpAnswer Failure(int status, const std::string& message);

}  // namespace host

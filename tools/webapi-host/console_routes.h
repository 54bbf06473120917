// The console's routes, apart from any HTTP library: its page and files, the simulated device
// read and written whole, and traced calls.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api_routes.h"
#include "catalog.h"
#include "console_fixtures.h"
#include "route_table.h"
#include "sim/device.h"

namespace host {

// The device is read and written whole, so its limit is the state file's.
constexpr std::size_t kMaxDeviceBody = sim::kMaxStateFileBytes;

// What call answers, as {"reply": REPLY, "calls": [CALL...], "log": [LINE...]} with the same
// status: the platform calls made for this call alone, each with its result, and the lines sent
// to the system log, in order.
HttpAnswer Traced(const std::function<HttpAnswer()>& call);
// The trace route's body, with its newline.
std::string TraceText(const std::string& reply, const std::vector<std::string>& calls,
                      const std::vector<std::string>& log);

// The state file's JSON text, with its tag as the ETag.
HttpAnswer AnswerDevice(const Redactor& redact);

// The body replaces the device when it is a state file the host would load; else 400 and the
// message naming the member at fault, and nothing changes (500 when the file fails). With If-Match
// or If-None-Match, only while they hold (Preconditions); else 412 (400 for a malformed one), and
// nothing changes. Answers the new state as AnswerDevice does.
HttpAnswer ReplaceDevice(RouteRequest& request, const Redactor& redact);

// GET / and the console's files, GET and PUT /device, and POST /api/trace, which traces what
// POST /api answers (AnswerCall), through runner when there is one, and POST /api/fixtures,
// which saves the history's calls as a fixture file (console_fixtures.h).
std::vector<Route> ConsoleRoutes(const Catalog& catalog, const Redactor& redact,
                                 const CallRunner& runner, const ConsoleSaves& saves);

}  // namespace host

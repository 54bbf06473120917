#include "usage.h"

#include "platform_faults.h"
#include "route_table.h"
#include "serve.h"
#include "serve_command.h"

namespace host {

// The limits of a request come from the constants the server keeps to.
std::string Usage() {
  // Spaces and line breaks inside a raw literal are printed as they stand, so the text keeps its
  // own margin whatever the code's indentation, and a closing parenthesis followed by a double
  // quote would end the literal early. OVS_DEFAULT_MODULE is joined to its neighbours without a
  // plus sign, so it must be a string literal itself. The sizes are divided by 1024 as integers,
  // which drops a remainder: a limit of 1536 bytes would be shown as 1 KiB. The times are bare
  // counts with the unit s written after them, so a constant held in another unit would need a
  // conversion here; the call timeout of 10 seconds prints as 10 s.
  return R"(Usage: webapi-host call [--module PATH]... [--describe FILE]... [--state FILE]
                        [--fault NAME]... [--record DIR] API METHOD [PARAMS_JSON]
       webapi-host serve [--module PATH]... [--describe FILE]... [--state FILE]
                         [--fault NAME]... [--listen ADDR:PORT] [--access-log FILE|-|off]
                         [--record DIR] [--isolate [--call-timeout SECONDS]]
       webapi-host describe [--module PATH]... [--describe FILE]... [--json] [API [METHOD]]
       webapi-host replay [--module PATH]... [--call-timeout SECONDS] DIR|FILE
       webapi-host --help | --version

Loads web API modules (default: )" OVS_DEFAULT_MODULE R"( from this program's directory)
the way the device's web API host does and calls the rows of their tables on the simulated
device of the stand-in platform libraries. --module may be given more than once: every table
found is used, and two rows with the same API and method are refused. Each API's description
is read from ../share/webapi-ovs/API.json beside the module file that serves it, or from a
--describe FILE (repeatable); where a description and the table disagree the host warns, naming
both, and serves what the table holds.

call   builds the request from PARAMS_JSON (a JSON object of parameters; default {}), calls
       the row for API and METHOD and prints the reply on one line of standard output:
         {"success": true, "data": DATA}
         {"success": false, "error": {"code": CODE, "data": DATA}}

describe  prints the APIs served (or API alone): a line per method with its parameters (a ?
       after an optional one) and their types, its summary and the codes of its errors; with
       METHOD, that method in full: each parameter's whole shape, its data and each error's
       data as sketches, and its examples as the shell commands that prepare a new simulated
       device for them and make the call, each with the reply it gives; with --json, the
       method's description as JSON.

serve  answers over HTTP/1.1 at ADDR:PORT (default 127.0.0.1:8080; port 0 picks a free
       one); the first line it prints names the address bound. Ctrl-C or SIGTERM stops it.
         POST /api/API/METHOD  body the params object (empty for none), sent as
                    Content-Type: application/json: status 200 and the reply that call
                    prints
         POST /api  the same, the call named in the body: {"api": API, "method": METHOD,
                    "params": {...}}, params optional
         GET /api   the APIs served, each with its methods, the table's integer and the
                    method's summary from the description
         GET /api/description.json  {"apis": [...]}: the description of every API served
                    that has one, holding the methods its table serves
         GET /api/openapi.json  the OpenAPI 3.1 document of every method and route
         POST /api/trace  as POST /api, answered {"reply": REPLY, "calls": [...], "log":
                    [...]}: the platform calls and system-log lines of that call alone
         POST /api/fixtures  {"calls": [...]}: the console's history saved as a fixture
                    file (see replay), answered {"fixture": PATH, "saved": N, "skipped": M}
         GET /device, PUT /device  the simulated device as the state file's JSON, read or
                    replaced whole (a bad one is refused with 400 and changes nothing)
         GET /      the console page, a web page for all of the above; the second line
                    printed names its address
       A failure of the host itself is answered {"success": false, "error": {"message":
       "..."}} with status 400 (the body is not such an object, or the request is
       malformed), 403 (an Origin other than the server's own), 404 (no such API, method or
       path), 405 (a method not served there), 408 (a request not complete within )" +
         std::to_string(kRequestLimit.count()) + R"( s),
       413 (a body over )" +
         std::to_string(kMaxCallBody / 1024) +
         R"( KiB), 415 (a POST not sent as application/json), 421 (a Host
       that is not the address served), 431 (headers over )" +
         std::to_string(kMaxHeader / 1024) + R"( KiB), 500 (an exception out
       of the module, an unusable state file), 501 (a Transfer-Encoding other than
       chunked), 503 (a call still waiting for another process's lock of the state file
       when the server stops), or with --isolate 502 and 504 (below). Each request is logged
       on standard error
       (--access-log: to FILE, to standard output with -, or not at all with off): method,
       path, API.method, status and microseconds.

--record DIR  (call, serve) keeps every module call as a fixture in DIR/calls.jsonl, one JSON
       line a call: the state it saw (kept once in DIR/states/, named by its SHA-256), API,
       method, params, the faults active, the module's file name and SHA-256, the reply and
       the trace as POST /api/trace gives it.

--isolate  (serve) runs the modules in )" +
         std::to_string(kCallRunners) +
         R"( child processes, one call at a time in each. A call
       whose child dies is answered 502, one that runs past --call-timeout (default )" +
         std::to_string(kDefaultCallTimeout.count()) + R"( s)
       has its child killed and is answered 504: {"success": false, "error": {"message",
       "module", "method", "signal" or "timeout", "fixture"}}, the fixture (with the state the
       call saw) saved in DIR of --record, else in webapi-host/fixtures beside the default
       state file. The next call gets a new child.

replay  runs each fixture of FILE, or of every *.jsonl in DIR, in a child process on a new
       device made from its state and faults, and compares the reply and the trace with the
       recorded ones: a line per fixture, what differs under it, then "N passed, M failed".
       A module whose SHA-256 differs from the recorded one is noted, not failed.

--fault NAME (repeatable) makes every platform call of this call, or of every call of this
server, meet a fault of the stand-in platform, so that the module's error paths can be seen
by hand; it lasts as long as the process and is not kept in the state file:
)" + FaultList() +
         R"(
JSON from a client (PARAMS_JSON, a request body) is read strictly: no comments, no trailing
commas, no byte-order mark, nothing after the value, UTF-8 only.

The simulated device keeps its state in a JSON file that every call and server shares: FILE
from --state, else $OVS_SIM_STATE, else webapi-host/device.json under $XDG_STATE_HOME (or
~/.local/state), created on first use. What the module sends to the system log is also
written to standard error.

Examples:
  webapi-host call KIVO.Core.Network.OVS set '{"enable": true, "if_list":
      [{"ifname": "eth0.10", "mode": "access"}]}'
  webapi-host serve
  curl -sS http://127.0.0.1:8080/api/KIVO.Core.Network.OVS/get -H 'Content-Type: application/json'
  webapi-host call --fault registry-refuses KIVO.Core.Network.OVS set '{"enable": true}'

Exit status:
  0  call: the module answered success; serve: stopped by Ctrl-C or SIGTERM; describe:
     printed
  1  call: the module answered an error; replay: a fixture failed
  2  the host failed: bad usage, PARAMS_JSON not a JSON object, module not loadable, no
     such API or method, an exception out of the module, an unusable state file, a reply
     that cannot be written, an address that cannot be bound
)";
}

}  // namespace host

/*
 * Runs one handler and sorts whatever goes wrong by whose fault it is: the module's, the device's
 * or a stopping server's.
 */
#include "call.h"

#include <exception>
#include <utility>

#include "host_error.h"
#include "module.h"
#include "sim/device.h"
#include "sim/table.h"

namespace host {

void Invoke(const KIVO::APITableEntry& row, Json::Value params, const std::string& module,
            KIVO::APIResponse& response) {
  const auto where = [&] { return CallName(row) + " (module " + module + ")"; };
  try {
    // Handlers are tried from the top, so the device's own exceptions stand ahead of the general
    // ones, which would otherwise take them and blame the module.
    sim::CallEntry(row.handler, std::move(params), &response);
  } catch (const sim::LockWaitAbandoned&) {
    throw;
  } catch (const sim::ChangeRefused&) {
    throw HostError(CallName(row) + " (module " + module +
                    ") is described as only reading, yet it made a change to the device");
  } catch (const sim::StateError& e) {
    // The device's own fault (a full disk, a file that does not parse), met during the call.
    throw HostError(std::string("the simulated device could not use its state file: ") + e.what());
  } catch (const std::exception& e) {
    throw HostError("exception out of " + where() + ": " + e.what());
  } catch (...) {
    throw HostError("an exception out of " + where() + " that is not a std::exception");
  }
  // Reached only when the handler returned normally; 0 answers fail here just as 2 do.
  if (response.Answers() != 1) {
    throw HostError(CallName(row) + " answered " + std::to_string(response.Answers()) +
                    " times instead of once");
  }
}

}  // namespace host

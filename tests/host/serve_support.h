// What the tests of webapi-host serve share: call bodies, and a fixture with a state file of
// its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host_process.h"

namespace host_test {

inline const char kApi[] = "KIVO.Core.Network.OVS";

inline std::string CallBody(const std::string& api, const std::string& method,
                            const std::string& params = "") {
  return R"({"api": ")" + api + R"(", "method": ")" + method + "\"" +
         (params.empty() ? "" : R"(, "params": )" + params) + "}";
}

// A request the host refuses, and how: its status and a part of its message.
struct HostFailure {
  const char* name;
  const char* method;
  const char* path;
  std::optional<std::string> body;
  std::vector<std::string> curl_args;
  int status;
  const char* message;
};

inline HttpReply Post(const Server& server, const std::string& body) {
  return Http("POST", server.Url(), body);
}

// Every test has a state file of its own, and servers that serve the module and the
// registrar test module on it.
class ServeTest : public ::testing::Test {
 protected:
  std::string State() const { return folder_.File("device.json"); }
  std::vector<std::string> Serving() const {
    return {"--module", OVS_MODULE_PATH, "--module", OVS_REGISTRAR_PATH, "--state", State()};
  }
  Outcome Call(const std::string& method, const std::string& params = "{}") const {
    return Host({"call", kApi, method, params}, {"OVS_SIM_STATE=" + State()});
  }

  TempFolder folder_;
};

}  // namespace host_test

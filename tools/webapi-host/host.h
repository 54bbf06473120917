// The development host: loads modules as the device's web API host does, finds a row of their
// tables by API and method name, and calls it on the simulated device.
#pragma once

#include <json/value.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webapi.h"

namespace host {

// A failure of the host itself (not an error answered by the module).
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A mistake in how webapi-host was called.
class UsageError : public HostError {
 public:
  using HostError::HostError;
};

class Module {
 public:
  // dlopen with every symbol bound at once, so that an unresolved symbol fails the load.
  explicit Module(const std::string& path);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::string& Path() const { return path_; }
  // The rows before the all-zero row.
  const std::vector<KIVO::APITableEntry>& Rows() const { return rows_; }

 private:
  std::string path_;
  void* handle_;
  std::vector<KIVO::APITableEntry> rows_;
};

// The callable rows (with a method name and a handler) of every module given, in order.
class Catalog {
 public:
  // Throws HostError when a module does not load, or when two rows name the same API and
  // method.
  explicit Catalog(const std::vector<std::string>& paths);

  const std::vector<KIVO::APITableEntry>& Rows() const { return rows_; }
  // The modules' paths, in order.
  std::vector<std::string> Paths() const;
  // Throws HostError naming what is missing.
  const KIVO::APITableEntry& Find(const std::string& api, const std::string& method) const;
  // The path of the module that row (one of Rows()) came from.
  const std::string& ModulePath(const KIVO::APITableEntry& row) const;

 private:
  std::vector<std::unique_ptr<Module>> modules_;
  std::vector<KIVO::APITableEntry> rows_;
  std::vector<const Module*> row_modules_;  // beside rows_
  std::string where_;                       // "module PATH" or "modules PATH, PATH", for messages
};

// {"apis": [{"api": API, "methods": [{"flags": INTEGER, "method": METHOD}...]}...]}: the APIs
// in the order first found, each with its methods in table order and the table's integer.
Json::Value Listing(const Catalog& catalog);

// Builds the request from params (a JSON object), calls the row's handler and returns the
// reply. An exception out of the module becomes a HostError that says where it came from.
Json::Value Invoke(const KIVO::APITableEntry& row, const Json::Value& params);

// Parses text as a JSON object; throws HostError saying what is wrong with it, text being
// called what in the message.
Json::Value ParseObject(const std::string& text, const std::string& what);

struct CallRequest {
  std::string api;
  std::string method;
  Json::Value params;
};

// {"api": API, "method": METHOD, "params": {...}}, params optional (default {}); throws
// HostError saying what is wrong with it.
CallRequest ParseCallRequest(const std::string& text);

// {"success": true, "data": DATA} or {"success": false, "error": {"code": CODE, "data": DATA}}
std::string RenderReply(const Json::Value& reply);

// {"success": false, "error": {"message": MESSAGE}}
std::string RenderHostError(const std::string& message);

// The simulated device's state file: given (from --state) when not empty, else $OVS_SIM_STATE,
// else webapi-host/device.json under $XDG_STATE_HOME or ~/.local/state, whose folders are
// created.
std::string StateFile(const std::string& given);

// Keeps the simulated device in the state file at path; throws HostError when the file cannot
// be used.
void UseStateFile(const std::string& path);

}  // namespace host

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

// The callable rows (with a method name and a handler) of every module given, in order, and
// the descriptions of their APIs.
class Catalog {
 public:
  // Throws HostError when a module does not load, when two rows name the same API and method,
  // or when a description given (describe) cannot be read. A description found beside a
  // module that cannot be read is left out with a warning.
  explicit Catalog(const std::vector<std::string>& paths,
                   const std::vector<std::string>& describe = {});

  const std::vector<KIVO::APITableEntry>& Rows() const { return rows_; }
  // The description of each API served that has one, in the order of Listing, holding only
  // the methods that the tables serve: what is served is what the tables hold.
  const std::vector<Json::Value>& Descriptions() const { return descriptions_; }
  // The description of api's method, or nullptr.
  const Json::Value* MethodDescription(const std::string& api, const std::string& method) const;
  // Whether row, a row of Rows(), only reads the device: its method's description says
  // "read_only": true. A row without a description may change it.
  bool ReadsOnly(const KIVO::APITableEntry& row) const;
  // What disagrees between the descriptions and the tables, and descriptions left out.
  const std::vector<std::string>& Warnings() const { return warnings_; }
  // The modules' paths, in order.
  std::vector<std::string> Paths() const;
  // The path of the module whose table holds row, a row of Rows().
  const std::string& ModuleOf(const KIVO::APITableEntry& row) const;
  // Throws HostError naming what is missing.
  const KIVO::APITableEntry& Find(const std::string& api, const std::string& method) const;

 private:
  std::vector<std::unique_ptr<Module>> modules_;
  std::vector<KIVO::APITableEntry> rows_;
  std::vector<std::string> row_modules_;  // the path of each row's module
  std::vector<bool> row_reads_only_;      // whether each row's method is described as only reading
  std::string named_modules_;             // "module PATH" or "modules PATH, PATH", for messages
  std::vector<Json::Value> descriptions_;
  std::vector<std::string> warnings_;

  void Describe(const std::vector<std::string>& describe);
  // The description of api with only the methods its rows hold, warning of the others.
  Json::Value Trimmed(const Json::Value& doc, const std::string& file,
                      const std::string& module_path);
};

// {"apis": [{"api": API, "methods": [{"flags": INTEGER, "method": METHOD, "summary": TEXT}...]}
// ...]}: the APIs in the order first found, each with its methods in table order, the table's
// integer and the description's one-line summary (when there is one).
Json::Value Listing(const Catalog& catalog);

// Builds the request from params (a JSON object), calls the row's handler and leaves its reply
// in response. A change the call makes where the call scope refuses changes becomes a HostError
// that names the row. An exception of any kind out of the module becomes a HostError that names the
// row and its module, or, when the simulated device's state file failed, the device; only a
// wait for the state lock given up by a stopping server passes as it is.
void Invoke(const KIVO::APITableEntry& row, Json::Value params, const std::string& module,
            KIVO::APIResponse& response);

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

// webapi-host under $XDG_STATE_HOME or ~/.local/state, created private to its owner when
// missing; throws HostError when neither is set.
std::string StateFolder();

// Keeps the simulated device in the state file at path; throws HostError when the file cannot
// be used. Returns the path of the file read and replaced: path, or its target.
std::string UseStateFile(const std::string& path);

}  // namespace host

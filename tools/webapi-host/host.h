// The development host: loads a module as the device's web API host does, finds a row of its
// table by API and method name, and calls it.
#pragma once

#include <json/value.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/webapi.h"

namespace host {

// A failure of the host itself (not an error answered by the module).
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
  // Throws HostError naming what is missing.
  const KIVO::APITableEntry& Find(const std::string& api, const std::string& method) const;

 private:
  std::string path_;
  void* handle_;
  std::vector<KIVO::APITableEntry> rows_;
};

// Builds the request from params (a JSON object), calls the row's handler and returns the
// reply. An exception out of the module becomes a HostError that says where it came from.
Json::Value Invoke(const KIVO::APITableEntry& row, const Json::Value& params);

// Parses text as a JSON object; throws HostError saying what is wrong with it.
Json::Value ParseParams(const std::string& text);

// {"success": true, "data": DATA} or {"success": false, "error": {"code": CODE, "data": DATA}}
std::string RenderReply(const Json::Value& reply);

}  // namespace host

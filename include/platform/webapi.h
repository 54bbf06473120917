// Web API host (libwebapi-HXM5): the request, parameter and response types a module
// is called with, and the table a module exports.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

namespace KIVO {

template <typename T>
class APIParameter {
 public:
  APIParameter(T value, bool is_set, bool is_invalid);
  APIParameter(const APIParameter& other);
  APIParameter& operator=(const APIParameter& other);
  ~APIParameter();

  bool IsInvalid() const;
  bool IsSet() const;
  const T& Get() const;

 private:
  T value_;
  bool is_set_;
  bool is_invalid_;
};

// Instantiated once, inside the host library.
extern template class APIParameter<bool>;
extern template class APIParameter<Json::Value>;

class APIRequest {
 public:
  enum PARAM_NECESSITY { PARAM_REQUIRED = 0, PARAM_OPTIONAL = 1 };

  // Host side: the request's parameters, a JSON object.
  explicit APIRequest(Json::Value params);

  APIParameter<bool> GetAndCheckBool(const std::string& name, PARAM_NECESSITY necessity,
                                     bool (*validator)(const bool&));
  APIParameter<Json::Value> GetAndCheckArray(const std::string& name, PARAM_NECESSITY necessity,
                                             bool (*validator)(const Json::Value&));

 private:
  Json::Value params_;
};

class APIResponse {
 public:
  void SetSuccess(const Json::Value& data);
  void SetError(int code, const Json::Value& data);

  // Host side. The reply as the host renders it:
  // {"success": true, "data": DATA} or {"success": false, "error": {"code": CODE, "data": DATA}}.
  const Json::Value& Reply() const;
  // How many times SetSuccess or SetError was called.
  int Answers() const;

 private:
  Json::Value reply_;
  int answers_ = 0;
};

using APIHandler = void (*)(APIRequest* request, APIResponse* response);

// One row of a module's API table; the host reads these four fields in this order.
struct APITableEntry {
  const char* api;
  std::int32_t flags;
  const char* method;
  APIHandler handler;
};

}  // namespace KIVO

// The one entry point a module exports: its table, ended by an all-zero row.
extern "C" KIVO::APITableEntry* GetAPITable();
using GetAPITableFunction = KIVO::APITableEntry* (*)();

// Stand-in web API host library: requests built from a JSON object of parameters, and
// responses that keep what the module answered.
#include "platform/webapi.h"

#include <utility>

#include "sim/stand_in.h"

namespace KIVO {

template <typename T>
APIParameter<T>::APIParameter(T value, bool is_set, bool is_invalid)
    : value_(std::move(value)), is_set_(is_set), is_invalid_(is_invalid) {}

template <typename T>
APIParameter<T>::APIParameter(const APIParameter& other) = default;

template <typename T>
APIParameter<T>& APIParameter<T>::operator=(const APIParameter& other) = default;

template <typename T>
APIParameter<T>::~APIParameter() = default;

template <typename T>
bool APIParameter<T>::IsInvalid() const {
  return is_invalid_;
}

template <typename T>
bool APIParameter<T>::IsSet() const {
  return is_set_;
}

template <typename T>
const T& APIParameter<T>::Get() const {
  return value_;
}

// The members are defined in this source rather than in the header, so these two lines emit the
// code that other sources link to. A parameter of a further type needs its own line here.
template class APIParameter<bool>;
template class APIParameter<Json::Value>;

namespace {

// The reply's member names, which the reply then holds without copies of them.
const Json::StaticString kSuccess("success");
const Json::StaticString kData("data");
const Json::StaticString kError("error");
const Json::StaticString kCode("code");

// A parameter is set when present with the right type, and invalid when it is not set but
// required, present with the wrong type, or refused by the validator.
template <typename T>
APIParameter<T> Fetch(const Json::Value& params, const std::string& name,
                      APIRequest::PARAM_NECESSITY necessity, bool (*validator)(const T&),
                      bool (Json::Value::*has_type)() const, T (*convert)(const Json::Value&)) {
  // The name is looked up by its begin and end, so its length counts and not a NUL inside it.
  // Parameters that are not an object are treated as if the name were absent.
  const Json::Value* found =
      params.isObject() ? params.find(name.data(), name.data() + name.size()) : nullptr;
  // An absent optional parameter is neither set nor invalid; an absent required one is invalid.
  if (found == nullptr) return {T{}, false, necessity == APIRequest::PARAM_REQUIRED};
  // The wrong type is invalid even for an optional parameter: "enable": 1 fails isBool and gives
  // value false, not set, invalid.
  if (!(found->*has_type)()) return {T{}, false, true};
  T value = convert(*found);
  // The validator sees only a value of the right type, and must run before the value is moved away
  // below. A refused value comes back both set and invalid, so IsSet alone does not tell a caller
  // that it may be used.
  const bool refused = validator != nullptr && !validator(value);
  return {std::move(value), true, refused};
}

bool AsBool(const Json::Value& value) { return value.asBool(); }
Json::Value AsArray(const Json::Value& value) { return value; }

// "invalid", "absent", or what is set: what the module will find when it asks.
template <typename T>
std::string Found(const APIParameter<T>& parameter, const std::string& value) {
  // Invalid is tested first because a refused value is also set, and would otherwise be recorded
  // as if it had been accepted.
  if (parameter.IsInvalid()) return "invalid";
  return parameter.IsSet() ? value : "absent";
}

template <typename T>
void RecordFetch(const char* function, const std::string& name,
                 APIRequest::PARAM_NECESSITY necessity, const APIParameter<T>& parameter,
                 const std::string& value) {
  // The entry is built inside the callable, so its text is put together only if sim::Record calls
  // it. The necessity is written as its number.
  sim::Record([&] {
    return sim::JournalEntry{function, sim::json::Quote(name) + ", " + std::to_string(necessity),
                             Found(parameter, value)};
  });
}

}  // namespace

APIRequest::APIRequest(Json::Value params) : params_(std::move(params)) {}

APIParameter<bool> APIRequest::GetAndCheckBool(const std::string& name, PARAM_NECESSITY necessity,
                                               bool (*validator)(const bool&)) {
  sim::Enter("GetAndCheckBool");
  APIParameter<bool> parameter =
      Fetch<bool>(params_, name, necessity, validator, &Json::Value::isBool, AsBool);
  // An absent or mistyped parameter holds false here, but Found uses this text only when the
  // parameter is set and valid.
  RecordFetch("GetAndCheckBool", name, necessity, parameter, parameter.Get() ? "true" : "false");
  return parameter;
}

APIParameter<Json::Value> APIRequest::GetAndCheckArray(const std::string& name,
                                                       PARAM_NECESSITY necessity,
                                                       bool (*validator)(const Json::Value&)) {
  sim::Enter("GetAndCheckArray");
  APIParameter<Json::Value> parameter =
      Fetch<Json::Value>(params_, name, necessity, validator, &Json::Value::isArray, AsArray);
  // Only the fact that the array is set goes into the journal, not its elements.
  RecordFetch("GetAndCheckArray", name, necessity, parameter, "set");
  return parameter;
}

void APIResponse::SetSuccess(const Json::Value& data) {
  // Both sim calls come before reply_ is touched, so an exception from either leaves the previous
  // reply and the count as they were.
  sim::Enter("SetSuccess");
  sim::Record([&] { return sim::JournalEntry{"SetSuccess", sim::json::Compact(data), ""}; });
  // Starting from a new object drops the members of an earlier answer: after SetError and then
  // SetSuccess, no "error" is left beside "data".
  reply_ = Json::Value(Json::objectValue);
  reply_[kSuccess] = true;
  reply_[kData] = data;
  // Counts calls, while reply_ keeps only the last answer, so a module that answers twice shows as
  // 2.
  ++answers_;
}

void APIResponse::SetError(int code, const Json::Value& data) {
  sim::Enter("SetError");
  sim::Record([&] {
    return sim::JournalEntry{"SetError", std::to_string(code) + ", " + sim::json::Compact(data),
                             ""};
  });
  reply_ = Json::Value(Json::objectValue);
  reply_[kSuccess] = false;
  // This creates the member inside reply_, so the two assignments below fill the reply itself.
  // Code 4302 with null data gives {"success": false, "error": {"code": 4302, "data": null}}; data
  // sits under "error" here, not at the top as in a success.
  Json::Value& error = reply_[kError];
  error[kCode] = code;
  error[kData] = data;
  ++answers_;
}

const Json::Value& APIResponse::Reply() const { return reply_; }

int APIResponse::Answers() const { return answers_; }

}  // namespace KIVO

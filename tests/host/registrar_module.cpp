// A module for the host's tests: it registers names of the client's choosing with the OVS
// registry, and fails the ways a faulty module can.
#include <stdexcept>

#include "platform/kivoovs.h"
#include "platform/webapi.h"

namespace {

// {"names": [NAME...]}: registers each name with no interfaces.
void RegisterNames(KIVO::APIRequest* request, KIVO::APIResponse* response) {
  const KIVO::APIParameter<Json::Value> names =
      request->GetAndCheckArray("names", KIVO::APIRequest::PARAM_REQUIRED, nullptr);
  int failures = names.IsInvalid() ? 1 : 0;
  for (const Json::Value& name : names.Get()) {
    if (!name.isString() || KIVO::OVS::Register(name.asString(), {}) != 0) ++failures;
  }
  if (failures == 0) {
    response->SetSuccess(Json::Value());
  } else {
    response->SetError(1, failures);
  }
}

void Throw(KIVO::APIRequest* /*request*/, KIVO::APIResponse* /*response*/) {
  throw std::runtime_error("the registrar broke");
}

void ThrowSomethingElse(KIVO::APIRequest* /*request*/, KIVO::APIResponse* /*response*/) {
  throw 42;  // NOLINT(hicpp-exception-baseclass): what a faulty module may throw
}

void AnswerTwice(KIVO::APIRequest* /*request*/, KIVO::APIResponse* response) {
  response->SetSuccess(Json::Value());
  response->SetSuccess(Json::Value());
}

}  // namespace

// Two APIs, one of them split by the other, and integers other than 1; exported under the name
// the host looks for.
KIVO::APITableEntry gTable[] = {
    {"Test.Registrar", 7, "register", RegisterNames},
    {"Test.Faults", 0, "throw", Throw},
    {"Test.Faults", 0, "throw_int", ThrowSomethingElse},
    {"Test.Registrar", 2, "answer_twice", AnswerTwice},
    {nullptr, 0, nullptr, nullptr},
};

extern "C" KIVO::APITableEntry* GetAPITable() { return gTable; }

// The handler behind every method of the API "KIVO.Core.Network.OVS".
#pragma once

#include <json/value.h>

#include "platform/kivofeasibilitycheck.h"
#include "platform/webapi.h"

// Lives for one call; borrows the host's request and response.
class OVSHandler {
 public:
  OVSHandler(KIVO::APIRequest* request, KIVO::APIResponse* response);
  ~OVSHandler() = default;
  OVSHandler(const OVSHandler&) = delete;
  OVSHandler& operator=(const OVSHandler&) = delete;

  int List();  // returns what the registry returned
  int Set();   // 0 after success, -1 after an error
  int Get();
  int Check();  // 0 after success, -1 after an error

 private:
  KIVO::APIRequest* request_;
  KIVO::APIResponse* response_;
};

// Runs one feasibility query and appends its entries to data["hard"] or data["soft"].
// Returns 0 when there were none, -1 when there were some or the list could not be allocated.
int CheckOVS(Json::Value& data, KIVO_FEASIBILITY_CHECK_TYPE type, bool creating);

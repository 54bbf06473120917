// The replies that the tests see, kept for the suite's check against the APIs' descriptions:
// one line {"api": API, "method": METHOD, "reply": REPLY} each, appended to the file that
// $OVS_REPLY_LOG names (nothing is kept when it is unset). Each process writes a reply once.
#pragma once

#include <json/value.h>

#include <string>

namespace reply_log {

void Record(const std::string& api, const std::string& method, const Json::Value& reply);

// As Record, from the texts of a call's body ({"api": ..., "method": ..., ...}) and of its
// reply (or of the reply's member named member); texts that are not such JSON are left out.
void RecordTexts(const std::string& request, const std::string& reply,
                 const char* member = nullptr);

}  // namespace reply_log

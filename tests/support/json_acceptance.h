// What the tests and fuzzers hold a client's JSON to, apart from the host's own parsing: RFC
// 8259's grammar decides what is accepted, and JsonCpp's reader what an accepted text becomes.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>

namespace ovs_test {

// Whether text is a JSON text as RFC 8259's grammar has it (UTF-8 aside).
bool Rfc8259Accepts(const std::string& text);

// What a client's text must become: JsonCpp's reading of it (its strict mode, any value at the
// root, duplicate names refused), when RFC 8259 accepts it and JsonCpp reads it; else nullopt.
std::optional<Json::Value> ClientReading(const std::string& text);

}  // namespace ovs_test

// The listing of what the catalog serves: each API with its methods, the table's integer and
// the description's one-line summary.
#pragma once

#include <json/value.h>

namespace host {

class Catalog;

// {"apis": [{"api": API, "methods": [{"flags": INTEGER, "method": METHOD, "summary": TEXT}...]}
// ...]}: the APIs in the order first found, each with its methods in table order, the table's
// integer and the description's one-line summary (when there is one).
Json::Value Listing(const Catalog& catalog);

}  // namespace host

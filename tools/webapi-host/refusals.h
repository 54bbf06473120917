// The refusals of serve whose texts the OpenAPI document shows as they are sent.
#pragma once

#include <cstddef>

#include "route_table.h"

namespace host {

// 413: a body over limit bytes.
HttpAnswer TooLarge(std::size_t limit);
// 431: a request line and headers over kMaxHeader bytes in all, with a chunked body's extensions
// and trailer fields once the header is done.
HttpAnswer HeadersTooLarge(bool with_framing = false);
// 408: a request not complete within kRequestLimit of its first byte.
HttpAnswer NotCompleteInTime();
// 503: every slot of route taken.
HttpAnswer Busy(const Route& route);

}  // namespace host

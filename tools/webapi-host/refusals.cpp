/*
 * Makes the answers for requests refused over size, time or load, with the limits written into the
 * text from the values in force.
 */
#include "refusals.h"

#include <string>

#include "serve.h"

namespace host {

HttpAnswer TooLarge(std::size_t limit) {
  return Failure(413, "the request body is over " + std::to_string(limit) + " bytes");
}

// with_framing changes only the wording; the status and the limit named stay the same.
HttpAnswer HeadersTooLarge(bool with_framing) {
  return Failure(431, std::string(with_framing ? "the request's headers, chunk extensions and "
                                                 "trailer fields are"
                                               : "the request's headers are") +
                          " over " + std::to_string(kMaxHeader) + " bytes");
}

HttpAnswer NotCompleteInTime() {
  return Failure(
      408, "the request was not complete within " + std::to_string(kRequestLimit.count()) + " s");
}

// For PUT on /device the text starts "another PUT /device is being taken in".
HttpAnswer Busy(const Route& route) {
  return RetryLater(std::string("another ") + route.method + " " + route.path +
                    " is being taken in; try again in a second");
}

}  // namespace host

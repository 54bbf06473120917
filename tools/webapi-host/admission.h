// A request's header taken through the admission rule (request_policy.h) in its order: the
// route that takes the request, with its slot, or else the refusal that answers it.
#pragma once

#include <memory>
#include <optional>

#include "answer.h"
#include "request_policy.h"
#include "request_reader.h"
#include "route_table.h"

namespace host {

struct Admission {
  const Route* route = nullptr;
  std::shared_ptr<void> slot;  // the route's, when it has slots: held until the answer
  std::optional<HttpAnswer> refusal;
  bool closes = false;           // a refusal of the framing: the connection reads nothing more
  bool expect_continue = false;  // the client waits for a 100 before it sends the body
};

// The request of reader, whose request line is read, on a connection to served.
Admission Admit(const RequestReader& reader, const ServedHost& served, const RouteTable& routes);

}  // namespace host

/*
 * Passes a request's header through a fixed order of checks and gives either the first refusal or
 * an admission with its route. Framing and length come first, then the host, the route, that
 * route's policy and body limit, and last a slot.
 */
#include "admission.h"

#include <utility>

#include "http_framing.h"
#include "refusals.h"
#include "request_target.h"

namespace host {
namespace {

Admission Refused(HttpAnswer refusal, bool closes = false) {
  Admission admission;
  admission.refusal = std::move(refusal);
  admission.closes = closes;
  return admission;
}

}  // namespace

Admission Admit(const RequestReader& reader, const ServedHost& served, const RouteTable& routes) {
  const RequestReader::Parser& request = reader.Request();
  const RequestHeader& header = request.get();
  const HeaderFields fields = ReadFields(header);
  if (fields.transfer_encoding) {
    // With the framing in doubt, the end of the body is unknown, so the connection cannot go on to
    // another request.
    if (auto refused = FramingRefusal(header)) return Refused(std::move(*refused), true);
  }
  if (AmbiguousLength(fields))
    return Refused(Failure(400, "the request's Content-Length is given more than once"));
  const Target split = SplitTarget(reader.Target());
  const HostFields host_fields{fields.hosts, fields.host, split.authority};
  if (auto refused = HostRefusal(host_fields, served)) return Refused(std::move(*refused));
  Admission admission;
  HttpAnswer refusal{};
  // Find fills in refusal when it returns null.
  admission.route = routes.Find(reader.Method(), split.path, refusal);
  if (admission.route == nullptr) return Refused(std::move(refusal));
  const Route& route = *admission.route;
  const PolicyFields policy_fields{fields.origin, fields.content_type, NamedHost(host_fields)};
  if (auto refused = PolicyRefusal(route.policy, policy_fields))
    return Refused(std::move(*refused));
  // A missing Content-Length counts as 0, and a length equal to max_body passes.
  if (request.content_length().value_or(0) > route.max_body)
    return Refused(TooLarge(route.max_body));
  // Taken last, so that a request refused above never occupies a slot. A route without slots has
  // no such limit.
  if (route.slots && !(admission.slot = route.slots->Take())) return Refused(Busy(route));
  admission.expect_continue = fields.expect_continue;
  return admission;
}

}  // namespace host

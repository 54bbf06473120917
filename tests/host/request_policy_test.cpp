// Whether a request is admitted, from the fields of its header and the address its connection
// came in on, with the status and message of each refusal.
#include "request_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovs_test.h"

namespace host {
namespace {

// Runs the admission rules as tables of cases, passing header fields straight to HostRefusal,
// NamedHost and PolicyRefusal with no server or socket. The endpoints here stand for the local
// address of a connection; the host tests build a ServedHost from one and ask it about many names.
// OutcomeOf reduces each answer to a status and message, so one equality check covers both and a
// change of wording fails a test just as a change of status does. The tests share only constants,
// so their order does not matter.
const Endpoint kLoopback{"127.0.0.1", 8080, false, true};
const Endpoint kLoopbackV6{"::1", 8080, true, true};
const Endpoint kInterface{"192.0.2.7", 8080, false, false};
const Endpoint kHttpPort{"192.0.2.7", 80, false, false};

// A refusal's status and message, or 0 and "" for a request admitted.
struct Outcome {
  int status;
  std::string message;
  bool operator==(const Outcome& other) const {
    return status == other.status && message == other.message;
  }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Outcome's namespace; a
// failed EXPECT_EQ then prints, say, 421 "this server..." instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << outcome.status << " \"" << outcome.message << "\"";
}

// No refusal maps to status 0, which no HTTP answer carries, so an admitted request cannot be
// mistaken for a refused one. Otherwise the message is read from error.message in the JSON body,
// which ties these tests to that body's shape too.
Outcome OutcomeOf(const std::optional<HttpAnswer>& refusal) {
  if (!refusal) return {0, ""};
  return {refusal->status, ovs_test::ParseJson(refusal->body)["error"]["message"].asString()};
}

const Outcome kAdmitted{0, ""};

// The host goes in exactly as given, so a caller must pass it as the message shows it: "-" for an
// empty Host, and "evil\x01\x20host" spelled out in escapes for one with a control byte and a
// space.
Outcome Misdirected(std::string_view host) {
  return {421, "this server does not answer for the host " + std::string(host)};
}

TEST(RequestPolicyTest, AdmitsOnlyTheHostsThatNameTheAddressTheConnectionCameInOn) {
  // The Host fields sent on a connection to each address, and the status each is answered with
  // (0: admitted).
  struct Named {
    std::string_view host;
    int status;
  };
  const struct {
    Endpoint local;
    std::vector<Named> hosts;
  } connections[] = {
      {kLoopback,
       {{"127.0.0.1:8080", 0},
        {"localhost:8080", 0},
        {"localhost", 0},
        {"LocalHost:8080", 0},
        {"evil.example", 421},
        {"evil.example:8080", 421},
        {"127.0.0.1:1", 421},
        {"127.0.0.2:8080", 421},
        {"127.0.0.1", 421},
        {"localhost:1", 421},
        {"localhost.evil.example", 421},
        {"[::1]:8080", 421}}},
      {kLoopbackV6,
       {{"[::1]:8080", 0},
        {"[0:0:0:0:0:0:0:1]:8080", 0},
        {"localhost", 0},
        {"[::1]:1", 421},
        {"127.0.0.1:8080", 421},
        {"[::1:8080", 421},
        {"[::1]x8080", 421},
        {"[::2]:8080", 421}}},
      {kInterface, {{"192.0.2.7:8080", 0}, {"localhost:8080", 421}, {"localhost", 421}}},
      {kHttpPort, {{"192.0.2.7", 0}, {"192.0.2.7:80", 0}, {"192.0.2.7:8080", 421}}},
  };
  for (const auto& connection : connections) {
    const ServedHost served(connection.local);
    for (const Named& named : connection.hosts) {
      SCOPED_TRACE(connection.local.address + " named as " + std::string(named.host));
      // One Host field and no authority, so the Host value alone decides.
      const Outcome outcome = OutcomeOf(HostRefusal({1, named.host, std::nullopt}, served));
      EXPECT_EQ(outcome, named.status == 0 ? kAdmitted : Misdirected(named.host));
    }
  }
}

// The number of Host fields is judged first: with 0 or 2 the answer is 400 even if the authority
// is a served name. Only with exactly one does the authority replace the Host value, for better
// (evil.example beside localhost:8080 is admitted) or worse.
TEST(RequestPolicyTest, RefusesARequestWithoutOneHostAndReadsAnAuthorityInItsPlace) {
  const ServedHost served(kLoopback);
  const struct {
    std::string name;
    // In order: how many Host fields came, the Host value, and the authority of the request
    // target, if it had one.
    HostFields request;
    Outcome outcome;
  } cases[] = {
      {"NoHost", {0, std::nullopt, std::nullopt}, {400, "the request has no Host header"}},
      {"NoHostBesideAnAuthority",
       {0, std::nullopt, "127.0.0.1:8080"},
       {400, "the request has no Host header"}},
      {"TwoHosts",
       {2, "127.0.0.1:8080", std::nullopt},
       {400, "the request has more than one Host header"}},
      {"TwoHostsBesideAnAuthority",
       {2, "127.0.0.1:8080", "127.0.0.1:8080"},
       {400, "the request has more than one Host header"}},
      {"AnAuthorityWinsOverTheHost", {1, "evil.example", "localhost:8080"}, kAdmitted},
      {"AnAuthorityOfAnotherHost",
       {1, "127.0.0.1:8080", "evil.example"},
       Misdirected("evil.example")},
      {"AnEmptyHost", {1, "", std::nullopt}, Misdirected("-")},
      {"AHostOfControlsNamedInPrintableText",
       {1, "evil\x01 host", std::nullopt},
       Misdirected("evil\\x01\\x20host")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OutcomeOf(HostRefusal(c.request, served)), c.outcome);
  }
}

// NamedHost only picks the text and keeps any port as sent; it needs no ServedHost, since judging
// the name is left to HostRefusal.
TEST(RequestPolicyTest, TheHostARequestNamesIsItsTargetsAuthorityBeforeItsHostField) {
  EXPECT_EQ(NamedHost({1, "a.example", std::nullopt}), "a.example");
  EXPECT_EQ(NamedHost({1, "a.example", "b.example:80"}), "b.example:80");
}

// Reads pass whatever their origin or type. For a change, a missing Origin passes but a missing
// Content-Type does not, and a request wrong in both gets the 403, not the 415.
TEST(RequestPolicyTest, AChangeIsRefusedForAnotherSitesOriginThenForABodyNotJson) {
  const std::string_view host = "127.0.0.1:8080";
  const Outcome other_site{403,
                           "requests from https://evil.example are refused: only pages served "
                           "from http://127.0.0.1:8080 may change the device"};
  // Parameters after ";" and surrounding spaces and tabs are dropped and case is ignored, then the
  // whole type must match: " Application/JSON \t;x=1" passes, "application/json-seq" does not, and
  // " ; charset=utf-8" leaves an empty type, which is refused.
  const Outcome not_json{415, "the request body must be sent as Content-Type: application/json"};
  struct Case {
    std::string name;
    Policy policy;
    // nullopt is a header that was not sent, which is distinct from one sent with an empty value.
    std::optional<std::string_view> origin;
    std::optional<std::string_view> content_type;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"AReadOfAnotherSiteInAnyType", Policy::kRead, "https://evil.example", "text/plain",
       kAdmitted},
      {"AReadWithoutFields", Policy::kRead, std::nullopt, std::nullopt, kAdmitted},
      {"NoOrigin", Policy::kJsonChange, std::nullopt, "application/json", kAdmitted},
      {"ItsOwnOrigin", Policy::kJsonChange, "http://127.0.0.1:8080", "application/json", kAdmitted},
      {"ItsOwnOriginInAnyCase", Policy::kJsonChange, "HTTP://127.0.0.1:8080", "application/json",
       kAdmitted},
      {"AnotherSite", Policy::kJsonChange, "https://evil.example", "application/json", other_site},
      {"AnotherSiteFirstWhenTheBodyIsNotJsonEither", Policy::kJsonChange, "https://evil.example",
       "text/plain", other_site},
      {"ItsOwnAddressOverHttps",
       Policy::kJsonChange,
       "https://127.0.0.1:8080",
       "application/json",
       {403,
        "requests from https://127.0.0.1:8080 are refused: only pages served from "
        "http://127.0.0.1:8080 may change the device"}},
      {"AnOriginOfAnotherPort",
       Policy::kJsonChange,
       "http://127.0.0.1:1",
       "application/json",
       {403,
        "requests from http://127.0.0.1:1 are refused: only pages served from "
        "http://127.0.0.1:8080 may change the device"}},
      {"JsonWithParameters", Policy::kJsonChange, std::nullopt, "application/json; charset=utf-8",
       kAdmitted},
      {"JsonInAnyCaseAmongSpaces", Policy::kJsonChange, std::nullopt, " Application/JSON \t;x=1",
       kAdmitted},
      {"NoContentType", Policy::kJsonChange, std::nullopt, std::nullopt, not_json},
      {"AForm", Policy::kJsonChange, std::nullopt, "application/x-www-form-urlencoded", not_json},
      {"PlainText", Policy::kJsonChange, std::nullopt, "text/plain", not_json},
      {"AnotherTypeBeginningWithJson", Policy::kJsonChange, std::nullopt, "application/json-seq",
       not_json},
      {"AnEmptyType", Policy::kJsonChange, std::nullopt, " ; charset=utf-8", not_json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OutcomeOf(PolicyRefusal(c.policy, {c.origin, c.content_type, host})), c.outcome);
  }
}

}  // namespace
}  // namespace host

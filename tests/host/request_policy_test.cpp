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

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << outcome.status << " \"" << outcome.message << "\"";
}

Outcome OutcomeOf(const std::optional<HttpAnswer>& refusal) {
  if (!refusal) return {0, ""};
  return {refusal->status, ovs_test::ParseJson(refusal->body)["error"]["message"].asString()};
}

const Outcome kAdmitted{0, ""};

Outcome Misdirected(std::string_view host) {
  return {421, "this server does not answer for the host " + std::string(host)};
}

TEST(RequestPolicyTest, AdmitsOnlyTheHostsThatNameTheAddressTheConnectionCameInOn) {
  struct Case {
    std::string name;
    Endpoint local;
    std::size_t hosts;
    std::optional<std::string_view> host;
    std::optional<std::string_view> authority;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"ByNumberWithItsPort", kLoopback, 1, "127.0.0.1:8080", std::nullopt, kAdmitted},
      {"NoHost", kLoopback, 0, std::nullopt, std::nullopt,
       {400, "the request has no Host header"}},
      {"TwoHosts", kLoopback, 2, "127.0.0.1:8080", std::nullopt,
       {400, "the request has more than one Host header"}},
      {"TwoHostsWithAnAuthority", kLoopback, 2, "127.0.0.1:8080", "127.0.0.1:8080",
       {400, "the request has more than one Host header"}},
      {"AnotherName", kLoopback, 1, "evil.example", std::nullopt, Misdirected("evil.example")},
      {"AnotherNameWithThePort", kLoopback, 1, "evil.example:8080", std::nullopt,
       Misdirected("evil.example:8080")},
      {"AnotherPort", kLoopback, 1, "127.0.0.1:1", std::nullopt, Misdirected("127.0.0.1:1")},
      {"AnotherAddress", kLoopback, 1, "127.0.0.2:8080", std::nullopt,
       Misdirected("127.0.0.2:8080")},
      {"NoPortForAPortOtherThan80", kLoopback, 1, "127.0.0.1", std::nullopt,
       Misdirected("127.0.0.1")},
      {"NoPortForPort80", kHttpPort, 1, "192.0.2.7", std::nullopt, kAdmitted},
      {"LocalhostWithThePort", kLoopback, 1, "localhost:8080", std::nullopt, kAdmitted},
      {"LocalhostWithoutAPort", kLoopback, 1, "localhost", std::nullopt, kAdmitted},
      {"LocalhostInAnyCase", kLoopback, 1, "LocalHost:8080", std::nullopt, kAdmitted},
      {"LocalhostWithAnotherPort", kLoopback, 1, "localhost:1", std::nullopt,
       Misdirected("localhost:1")},
      {"LocalhostOfAnInterface", kInterface, 1, "localhost:8080", std::nullopt,
       Misdirected("localhost:8080")},
      {"ANameBeginningWithLocalhost", kLoopback, 1, "localhost.evil.example", std::nullopt,
       Misdirected("localhost.evil.example")},
      {"AnInterfaceByItsNumber", kInterface, 1, "192.0.2.7:8080", std::nullopt, kAdmitted},
      {"Ipv6Literal", kLoopbackV6, 1, "[::1]:8080", std::nullopt, kAdmitted},
      {"Ipv6LiteralWrittenOut", kLoopbackV6, 1, "[0:0:0:0:0:0:0:1]:8080", std::nullopt,
       kAdmitted},
      {"Ipv6LocalhostWithoutAPort", kLoopbackV6, 1, "localhost", std::nullopt, kAdmitted},
      {"Ipv6LiteralOfAnIpv4Connection", kLoopback, 1, "[::1]:8080", std::nullopt,
       Misdirected("[::1]:8080")},
      {"Ipv4OfAnIpv6Connection", kLoopbackV6, 1, "127.0.0.1:8080", std::nullopt,
       Misdirected("127.0.0.1:8080")},
      {"Ipv6LiteralNotClosed", kLoopbackV6, 1, "[::1:8080", std::nullopt,
       Misdirected("[::1:8080")},
      {"Ipv6LiteralFollowedByMore", kLoopbackV6, 1, "[::1]x8080", std::nullopt,
       Misdirected("[::1]x8080")},
      {"AnAuthorityWinsOverTheHost", kLoopback, 1, "evil.example", "localhost:8080", kAdmitted},
      {"AnAuthorityOfAnotherHost", kLoopback, 1, "127.0.0.1:8080", "evil.example",
       Misdirected("evil.example")},
      {"AHostOfControlsNamedInPrintableText", kLoopback, 1, "evil\x01 host", std::nullopt,
       Misdirected("evil\\x01\\x20host")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostFields request{c.hosts, c.host, c.authority};
    EXPECT_EQ(OutcomeOf(HostRefusal(request, ServedHost(c.local))), c.outcome);
  }
}

TEST(RequestPolicyTest, TheHostARequestNamesIsItsTargetsAuthorityBeforeItsHostField) {
  EXPECT_EQ(NamedHost({1, "a.example", std::nullopt}), "a.example");
  EXPECT_EQ(NamedHost({1, "a.example", "b.example:80"}), "b.example:80");
}

TEST(RequestPolicyTest, AChangeIsRefusedForAnotherSitesOriginThenForABodyNotJson) {
  const std::string_view host = "127.0.0.1:8080";
  const Outcome other_site{403,
                           "requests from https://evil.example are refused: only pages served "
                           "from http://127.0.0.1:8080 may change the device"};
  const Outcome not_json{415, "the request body must be sent as Content-Type: application/json"};
  struct Case {
    std::string name;
    Policy policy;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> content_type;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"AReadOfAnotherSiteInAnyType", Policy::kRead, "https://evil.example", "text/plain",
       kAdmitted},
      {"AReadWithoutFields", Policy::kRead, std::nullopt, std::nullopt, kAdmitted},
      {"NoOrigin", Policy::kJsonChange, std::nullopt, "application/json", kAdmitted},
      {"ItsOwnOrigin", Policy::kJsonChange, "http://127.0.0.1:8080", "application/json",
       kAdmitted},
      {"ItsOwnOriginInAnyCase", Policy::kJsonChange, "HTTP://127.0.0.1:8080", "application/json",
       kAdmitted},
      {"AnotherSite", Policy::kJsonChange, "https://evil.example", "application/json",
       other_site},
      {"AnotherSiteFirstWhenTheBodyIsNotJsonEither", Policy::kJsonChange, "https://evil.example",
       "text/plain", other_site},
      {"ItsOwnAddressOverHttps", Policy::kJsonChange, "https://127.0.0.1:8080",
       "application/json",
       {403,
        "requests from https://127.0.0.1:8080 are refused: only pages served from "
        "http://127.0.0.1:8080 may change the device"}},
      {"AnOriginOfAnotherPort", Policy::kJsonChange, "http://127.0.0.1:1", "application/json",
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

// What a request does with a server that misbehaves: its limits end it, its
// reply is capped, and its redirect policy keeps credentials where they
// belong and never leaves https.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http/http.hpp"
#include "support/hostile_service.hpp"
#include "support/temp_folder.hpp"
#include "support/test_ca.hpp"

namespace velm::http {
namespace {

using namespace std::chrono_literals;
using velm::testing::HostileAnswer;
using velm::testing::HostileService;
using velm::testing::Misbehaviour;

// Short enough that waiting for a limit to run out costs the tests little. Tests that need a
// longer exchange set their own limits on the request.
constexpr Limits kShortLimits{.connect = 300ms, .total = 300ms};

// The starting point of the requests here: it carries credentials in its headers, and tests change
// the returned copy where they need something else.
Request Post(const std::string& url, Redirects redirects) {
  return Request{.method = "POST",
                 .url = url + "/graphql",
                 .headers = {{"Email", "dev@example.com"}, {"Password", "s3cret"}},
                 .body = "{}",
                 .limits = kShortLimits,
                 .redirects = redirects};
}

// One request with either header is enough for true. A service that got no requests yields false,
// so a false result means something only next to a check of the request count.
bool CarriedCredentials(const HostileService& service) {
  for (const auto& request : service.Requests()) {
    if (request.headers.contains("email") || request.headers.contains("password")) {
      return true;
    }
  }
  return false;
}

TEST(HttpPolicy, AServerThatNeverFinishesRunsOutOfTime) {
  // Both cases must end as the same timeout. An endless body keeps data flowing, so a limit on
  // silence alone would not end it.
  for (const Misbehaviour misbehaviour : {Misbehaviour::Silent, Misbehaviour::EndlessBody}) {
    HostileService service({.misbehaviour = misbehaviour});
    const Result<Response> response = Send(Post(service.BaseUrl(), Redirects::SameOrigin));
    ASSERT_FALSE(response.has_value());
    EXPECT_TRUE(response.error().Is(platform::TimedOut)) << response.error().Text();
  }
}

TEST(HttpPolicy, AReplyPastTheCapFailsTheRequest) {
  // The body is 2 MiB (2 << 20 = 2097152 bytes) against a cap of 1 MiB. The longer limits below
  // let the cap end the request before the clock does.
  HostileService service({.misbehaviour = Misbehaviour::HugeBody, .hugeBytes = 2U << 20U});
  Request request = Post(service.BaseUrl(), Redirects::SameOrigin);
  request.limits = {.connect = 2s, .total = 10s};
  request.maxReplyBytes = 1U << 20U;
  const Result<Response> response = Send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().Is(ReplyTooLargeError)) << response.error().Text();
}

TEST(HttpPolicy, CredentialsStayWithTheirOriginAndOtherRequestsMayLeaveIt) {
  // This service is created first because the redirect of the other one needs its address.
  HostileService elsewhere({.misbehaviour = Misbehaviour::Canned, .body = R"({"data":{}})"});
  HostileService first(
      {.misbehaviour = Misbehaviour::Redirect, .status = 307, .location = elsewhere.BaseUrl() + "/graphql"});

  const Result<Response> kept = Send(Post(first.BaseUrl(), Redirects::SameOrigin));
  ASSERT_FALSE(kept.has_value());
  EXPECT_TRUE(kept.error().Is(RedirectRefusedError)) << kept.error().Text();
  // The refusal has to come before the next hop is contacted, not after its reply.
  EXPECT_TRUE(elsewhere.Requests().empty());

  // With the headers cleared nothing secret is left to carry, and the same redirect is followed to
  // its end.
  Request open = Post(first.BaseUrl(), Redirects::AnyOrigin);
  open.headers.clear();
  const Result<Response> followed = Send(open);
  ASSERT_TRUE(followed.has_value()) << followed.error().Text();
  EXPECT_EQ(followed->status, 200);
  ASSERT_EQ(elsewhere.Requests().size(), 1U);
  EXPECT_FALSE(CarriedCredentials(elsewhere));
}

TEST(HttpPolicy, ARedirectWithinTheOriginKeepsMethodBodyAndCredentials) {
  HostileService service({.misbehaviour = Misbehaviour::Redirect, .status = 307, .location = "/elsewhere"});
  // The service answers every path with the same redirect: the hops end at
  // the limit of redirects, each of them a POST that still carries everything.
  const Result<Response> response = Send(Post(service.BaseUrl(), Redirects::SameOrigin));
  ASSERT_FALSE(response.has_value());
  const auto requests = service.Requests();
  // The first request plus ten followed redirects make 11.
  ASSERT_EQ(requests.size(), 11U) << response.error().Text();
  EXPECT_EQ(requests.back().method, "POST");
  EXPECT_EQ(requests.back().path, "/elsewhere");
  EXPECT_TRUE(CarriedCredentials(service));
}

TEST(HttpPolicy, NoRequestGoesFromHttpsDownToHttp) {
  velm::testing::TempFolder folder;
  const Result<velm::testing::TestCertificates> certificates =
      velm::testing::CreateTestCertificates(folder.Path());
  ASSERT_TRUE(certificates.has_value()) << certificates.error().Text();
  HostileService plain({.misbehaviour = Misbehaviour::Canned, .body = "{}"});
  // The redirect points from this https service to the plain one, which must never be contacted.
  HostileService secure(
      {.misbehaviour = Misbehaviour::Redirect, .status = 302, .location = plain.BaseUrl() + "/"},
      *certificates);
  // AnyOrigin is tried as well, because the freedom to change origin does not include giving up
  // https.
  for (const Redirects policy : {Redirects::SameOrigin, Redirects::AnyOrigin}) {
    Request request = Post(secure.BaseUrl(), policy);
    request.method = "GET";
    request.body.clear();
    request.limits = {.connect = 2s, .total = 5s};
    // The service's certificate comes from the test's own authority. Without this bundle the
    // request would fail at the handshake, and the redirect would never be reached.
    request.caBundle = certificates->caCertificate.string();
    const Result<Response> response = Send(request);
    EXPECT_FALSE(response.has_value());
  }
  EXPECT_TRUE(plain.Requests().empty());
}

}  // namespace
}  // namespace velm::http

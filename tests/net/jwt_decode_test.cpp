/*
 * Checks how a token's text becomes a header and claims, and how an expiry is read out of claims.
 * Well-formed tokens come from MakeJwt, while malformed ones are joined by hand from Base64url
 * segments so that a chosen part is wrong. Decode receives the token alone, with no key, so its
 * outcomes here rest on the segments, their encoding, their JSON and the algorithm name. Expiry
 * works on claims directly and needs no token.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "net/jwt.hpp"
#include "support/jwt_maker.hpp"

namespace velm::net::jwt {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velm::testing::Base64Url;
using velm::testing::MakeJwt;

// The header MakeJwt must write when none is passed, since the first test compares the decoded
// header with it.
const nlohmann::json kHs256 = {{"alg", "HS256"}, {"typ", "JWT"}};

TEST(JwtDecode, ReadsHeaderAndClaimsOfASignedToken) {
  // A run of "~" encodes with "-", a letter only Base64url has, so the alphabet is exercised.
  const nlohmann::json claims = {{"userid", "u-42"}, {"exp", 1893456000}, {"note", "~~~~~~~~~"}};
  const std::string token = MakeJwt(claims);
  // Only the text before the last dot is searched. The signature could hold one of these letters
  // by chance and hide that the header and claims no longer exercise them.
  ASSERT_NE(token.substr(0, token.rfind('.')).find_first_of("-_"), std::string::npos);

  Result<Token> decoded = Decode(token);

  ASSERT_TRUE(decoded) << decoded.error().Text();
  EXPECT_EQ(decoded->claims, claims);
  EXPECT_EQ(decoded->header, kHs256);
}

TEST(JwtDecode, AcceptsEveryStandardSigningAlgorithm) {
  for (const char* alg : {"HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256", "ES384", "ES512",
                          "PS256", "PS384", "PS512", "EdDSA"}) {
    EXPECT_TRUE(Decode(MakeJwt({{"userid", "u"}}, {{"alg", alg}}))) << alg;
  }
}

struct MalformedCase {
  const char* name;
  std::string token;
  const char* expectedText;
};

class JwtMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(JwtMalformed, FailsWithAClearTextThatNeverQuotesTheToken) {
  const MalformedCase& malformed = GetParam();

  Result<Token> decoded = Decode(malformed.token);

  ASSERT_FALSE(decoded);
  EXPECT_THAT(decoded.error().Text(), HasSubstr(malformed.expectedText));
  // The empty token has to be left out: its first eight characters are an empty string, which
  // every text contains, so the check below could not pass.
  if (malformed.token.size() > 8) {
    EXPECT_THAT(decoded.error().Text(), Not(HasSubstr(malformed.token.substr(0, 8))));
  }
}

const std::string kClaims = Base64Url(R"({"userid":"secret-user-id"})");
// Must stay below kHs256: objects at namespace scope in one file are initialised in the order they
// are defined, and this one reads it.
const std::string kHeader = Base64Url(kHs256.dump());

// Segments are dots plus one, so the empty token has one. The two bytes of "{}" encode to three
// characters, which padded Base64 would end with "=", and that padding is refused. Five characters
// are one group of four and a single left over, whose six bits cannot make a byte. The "none"
// token has all three segments, the last one empty, so it is the algorithm name that fails it.
INSTANTIATE_TEST_SUITE_P(
    Tokens, JwtMalformed,
    ::testing::Values(
        MalformedCase{"Empty", "", "expected 3 dot-separated segments, found 1"},
        MalformedCase{"TwoSegments", kHeader + "." + kClaims, "found 2"},
        MalformedCase{"FourSegments", kHeader + "." + kClaims + ".sig.extra", "found 4"},
        MalformedCase{"HeaderNotBase64", "e30@." + kClaims + ".sig", "the header is not Base64url"},
        MalformedCase{"PaddedHeader", Base64Url("{}") + "=." + kClaims + ".sig",
                      "the header is not Base64url"},
        MalformedCase{"ImpossibleLength", "abcde." + kClaims + ".sig", "the header is not Base64url"},
        MalformedCase{"HeaderNotJson", Base64Url("not json") + "." + kClaims + ".sig", "not a JSON object"},
        MalformedCase{"HeaderAnArray", Base64Url("[1,2]") + "." + kClaims + ".sig", "not a JSON object"},
        MalformedCase{"NoAlgorithm", Base64Url(R"({"typ":"JWT"})") + "." + kClaims + ".sig",
                      "names no signing algorithm"},
        MalformedCase{"AlgorithmNone", Base64Url(R"({"alg":"none"})") + "." + kClaims + ".",
                      "unknown signing algorithm \"none\""},
        MalformedCase{"AlgorithmInWrongCase", Base64Url(R"({"alg":"hs256"})") + "." + kClaims + ".sig",
                      "unknown signing algorithm"},
        MalformedCase{"AlgorithmNotText", Base64Url(R"({"alg":256})") + "." + kClaims + ".sig",
                      "names no signing algorithm"},
        MalformedCase{"EmptyClaims", kHeader + "..sig", "the claims segment is not a JSON object"},
        MalformedCase{"ClaimsNotObject", kHeader + "." + Base64Url("\"secret-user-id\"") + ".sig",
                      "the claims segment is not a JSON object"}),
    [](const auto& tested) { return std::string(tested.param.name); });

struct ExpiryCase {
  const char* name;
  nlohmann::json claims;
  std::optional<std::int64_t> expected;  // seconds since the epoch
};

TEST(JwtExpiry, ReadsOnlyNumbersAndCutsFractions) {
  const ExpiryCase cases[] = {
      {"whole seconds", {{"exp", 1700000000}}, 1700000000},
      {"fraction cut off", {{"exp", 1700000000.99}}, 1700000000},
      {"negative fraction cut towards zero", {{"exp", -1.5}}, -1},
      {"absent", {{"userid", "u"}}, std::nullopt},
      {"text", {{"exp", "1700000000"}}, std::nullopt},
      {"boolean", {{"exp", true}}, std::nullopt},
      {"null", {{"exp", nullptr}}, std::nullopt},
  };
  for (const ExpiryCase& expiryCase : cases) {
    const auto expiry = Expiry(expiryCase.claims);
    // Stops the test on a mismatch, so that below a present expiry also means a present expected
    // value and reading it is valid.
    ASSERT_EQ(expiry.has_value(), expiryCase.expected.has_value()) << expiryCase.name;
    if (expiry) {
      EXPECT_EQ(expiry->time_since_epoch().count(), *expiryCase.expected) << expiryCase.name;
    }
  }
}

TEST(JwtExpiry, AnEnormousExpiryStaysFarInTheFutureWithRoomForArithmetic) {
  // Neither value fits a signed 64-bit count of seconds: 18446744073709551615 is 2^64 - 1 and
  // would wrap to -1, an expiry in the past.
  for (const nlohmann::json& exp : {nlohmann::json(1e300), nlohmann::json(18446744073709551615ULL)}) {
    const auto expiry = Expiry({{"exp", exp}});
    ASSERT_TRUE(expiry) << exp;
    // Cut to seconds before adding 1000 years, because a 64-bit count of nanoseconds spans only
    // about 292 years either side of the epoch and would overflow.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    EXPECT_GT(*expiry - std::chrono::hours{365}, now + std::chrono::years{1000}) << exp;
  }
}

}  // namespace
}  // namespace velm::net::jwt

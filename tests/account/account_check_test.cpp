/*
 * Tests when CheckAuthentication keeps, exchanges or replaces the stored token, and what
 * TokenExchange sends and saves. One test body runs over a table of token states, each row giving
 * the starting token and the expected error, request counts, notice and token left in the
 * configuration. Separate tests cover a refused exchange, a token that cannot be saved and a
 * failed login. The service is the fixture's Vorn fake, whose list of issued tokens tells the
 * tests which token should be stored.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "account/account.hpp"
#include "account_fixture.hpp"
#include "core/app.hpp"
#include "core/errors.hpp"
#include "net/vorn.hpp"
#include "support/jwt_maker.hpp"

namespace velm::account {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velm::testing::AccountTest;
using velm::testing::JwtExpiringIn;
using velm::testing::JwtWithoutExpiry;
using velm::testing::MakeJwt;
using velm::testing::VornOperation;
using namespace std::chrono_literals;

// Searched for with its line break, so the notice has to end its line but may stand anywhere in
// the output.
constexpr const char* kExpiredNotice = "Your token has expired, please log in again.\n";

// Initial is what the test put in, which may be no token at all; the other two count through the
// fake's issued tokens in order.
enum class Stored { Initial, FirstIssued, SecondIssued };

// One row of the table. With both error fields null the check has to succeed; if both were set,
// only expectedError would be looked at.
struct CheckCase {
  const char* name;
  // A function, so that the token is made when its test runs and not when the table is built. The
  // rows one minute from the edge of the window would otherwise depend on how long earlier tests
  // took.
  std::function<std::optional<std::string>()> token;  // none: no `token` setting at all
  bool loginAllowed;
  const Error* expectedError;     // a catalogue error, or
  const char* expectedErrorText;  // the start of another error's text
  std::size_t logins;
  std::size_t exchanges;
  bool expiredNotice;
  Stored stored;  // the token stored afterwards
};

class AuthenticationCheck : public AccountTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(AuthenticationCheck, HandlesEveryTokenState) {
  const CheckCase& check = GetParam();
  // Every row gets a valid account and credentials, so a login count of 0 means that no login was
  // tried, not that none was possible.
  vorn_.AddAccount("dev@example.com", "s3cret");
  SetCredentials("dev@example.com", "s3cret");
  // Called once and kept, because the checks at the end need the very text that was stored.
  const std::optional<std::string> initial = check.token();
  // No value leaves the setting unset, while an empty text is set; the table expects NoTokenError
  // for the first and a decoding error for the second.
  if (initial) {
    core::App::Current().Config().Set(config::kToken, *initial);
  }

  Status checked = CheckAuthentication(check.loginAllowed);

  if (check.expectedError != nullptr) {
    // A fatal assertion, since the next line reads error(), which a successful Status does not
    // have.
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().Is(*check.expectedError)) << checked.error().Text();
  } else if (check.expectedErrorText != nullptr) {
    ASSERT_FALSE(checked);
    EXPECT_THAT(checked.error().Text(), ::testing::StartsWith(check.expectedErrorText));
  } else {
    EXPECT_TRUE(checked) << checked.error().Text();
  }
  EXPECT_EQ(vorn_.Count(VornOperation::Login), check.logins);
  EXPECT_EQ(vorn_.Count(VornOperation::TokenExchange), check.exchanges);
  EXPECT_EQ(Output().find(kExpiredNotice) != std::string::npos, check.expiredNotice) << Output();

  const std::vector<std::string> issued = vorn_.IssuedTokens();
  switch (check.stored) {
    case Stored::Initial:
      // Lookup is compared with the optional itself, so a row without a token also checks that
      // none has been stored.
      EXPECT_EQ(core::App::Current().Config().Lookup(config::kToken), initial);
      break;
    case Stored::FirstIssued:
      // The size is a fatal check because the next line indexes the list.
      ASSERT_GE(issued.size(), 1U);
      EXPECT_EQ(core::App::Current().Config().GetString(config::kToken), issued[0]);
      break;
    case Stored::SecondIssued:
      ASSERT_GE(issued.size(), 2U);
      EXPECT_EQ(core::App::Current().Config().GetString(config::kToken), issued[1]);
      break;
  }
  // The token is a credential: it never shows on the console.
  for (const std::string& token : issued) {
    EXPECT_THAT(Output(), Not(HasSubstr(token)));
  }
  // Every text contains the empty one, so the search would fail for an empty token.
  if (initial && !initial->empty()) {
    EXPECT_THAT(Output(), Not(HasSubstr(*initial)));
  }
}

// Captures the duration by value, as the function runs long after this call has returned. A
// negative duration gives a token that has already expired.
std::function<std::optional<std::string>()> ExpiringIn(std::chrono::seconds fromNow) {
  return [fromNow] { return JwtExpiringIn(fromNow); };
}
std::function<std::optional<std::string>()> Fixed(std::optional<std::string> token) {
  return [token] { return token; };
}

// The rows place the edge of the exchange window at 365 hours: a token with 480 hours left is
// kept, one with 240 is exchanged, and a minute on either side of 365 leaves room for the test's
// own running time. An expired token with login allowed takes one login and one exchange, so the
// second issued token is stored. With no token there is no old expiry to judge by, so the login's
// own token, the first, stays.
INSTANTIATE_TEST_SUITE_P(
    TokenStates, AuthenticationCheck,
    ::testing::Values(CheckCase{"FreshTokenMakesNoRequest", ExpiringIn(24h * 20), false, nullptr, nullptr, 0,
                                0, false, Stored::Initial},
                      CheckCase{"TokenDueIsExchangedAtOnce", ExpiringIn(24h * 10), false, nullptr, nullptr, 0,
                                1, false, Stored::FirstIssued},
                      CheckCase{"TokenDueIsExchangedWithLoginAllowedToo", ExpiringIn(24h * 10), true, nullptr,
                                nullptr, 0, 1, false, Stored::FirstIssued},
                      CheckCase{"JustOutsideTheWindowIsLeftAlone", ExpiringIn(365h + 1min), false, nullptr,
                                nullptr, 0, 0, false, Stored::Initial},
                      CheckCase{"JustInsideTheWindowIsExchanged", ExpiringIn(365h - 1min), false, nullptr,
                                nullptr, 0, 1, false, Stored::FirstIssued},
                      CheckCase{"ExpiredWithoutLoginFailsQuietly", ExpiringIn(-1h), false,
                                &core::TokenExpiredError, nullptr, 0, 0, false, Stored::Initial},
                      CheckCase{"WithoutExpiryCountsAsExpired",
                                [] { return std::optional(JwtWithoutExpiry()); }, false,
                                &core::TokenExpiredError, nullptr, 0, 0, false, Stored::Initial},
                      CheckCase{"NonNumericExpiryCountsAsExpired",
                                [] {
                                  // The claim is present but is a text and not a number, which has
                                  // to end like a missing one.
                                  return std::optional(MakeJwt({{"userid", "u"}, {"exp", "tomorrow"}}));
                                },
                                false, &core::TokenExpiredError, nullptr, 0, 0, false, Stored::Initial},
                      // The new login is judged by the old expiry, so an exchange follows it.
                      CheckCase{"ExpiredWithLoginLogsInAgain",
                                [] { return std::optional(JwtWithoutExpiry()); }, true, nullptr, nullptr, 1,
                                1, true, Stored::SecondIssued},
                      CheckCase{"NoTokenWithoutLogin", Fixed(std::nullopt), false, &core::NoTokenError,
                                nullptr, 0, 0, false, Stored::Initial},
                      CheckCase{"NoTokenWithLoginLogsIn", Fixed(std::nullopt), true, nullptr, nullptr, 1, 0,
                                false, Stored::FirstIssued},
                      CheckCase{"EmptyTokenIsADecodingErrorNotALogin", Fixed(""), true, nullptr,
                                "token is malformed", 0, 0, false, Stored::Initial},
                      CheckCase{"GarbageTokenIsADecodingError", Fixed("not-a-token"), true, nullptr,
                                "token is malformed", 0, 0, false, Stored::Initial}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(AccountTest, AFailedExchangeIsPrintedButDoesNotFailTheCheck) {
  // 240 hours lie within the 365-hour window of the table, so the check does ask for an exchange.
  const std::string due = JwtExpiringIn(24h * 10);
  core::App::Current().Config().Set(config::kToken, due);
  vorn_.FailWith(VornOperation::TokenExchange, {"token-invalid"});

  ASSERT_TRUE(CheckAuthentication(false));

  EXPECT_EQ(vorn_.Count(VornOperation::TokenExchange), 1U);
  // Compared whole: the failure is printed once, with its "graphql: " prefix, and nothing else is.
  EXPECT_EQ(Output(), "graphql: token-invalid\n");
  // The old token has not expired yet, so it stays stored and in use.
  EXPECT_EQ(core::App::Current().Config().GetString(config::kToken), due);
}

TEST_F(AccountTest, TheExchangeSendsTheBareStoredTokenAndSavesItsSuccessor) {
  const std::string due = JwtExpiringIn(24h * 10);
  core::App::Current().Config().Set(config::kToken, due);

  ASSERT_TRUE(TokenExchange());

  ASSERT_EQ(vorn_.Requests().size(), 1U);
  // Equality and not a substring: a scheme word such as "Bearer" in front of the token would fail
  // here.
  EXPECT_EQ(vorn_.Requests().front().Header("Authorization"), due);
  const std::string successor = vorn_.IssuedTokens().at(0);
  // Read from the disk, since the configuration in memory would hold the successor even if saving
  // had been left out.
  EXPECT_THAT(ReadFile(ConfigFile()), HasSubstr(successor));
}

// Another user could swap a file in a folder every user can write: velm
// refuses to save there, and the exchange keeps the token the file holds.
TEST_F(AccountTest, AnExchangeWhoseTokenCannotBeSavedSaysSoAndKeepsTheOldToken) {
  const std::string due = JwtExpiringIn(24h * 10);
  core::App::Current().Config().Set(config::kToken, due);
  // Adds one permission bit and keeps the others. The call throws for a missing folder, so the
  // folder has to exist by now.
  std::filesystem::permissions(ConfigFile().parent_path(), std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);

  const Status exchanged = TokenExchange();

  ASSERT_FALSE(exchanged);
  // The service did answer, so the failure comes from saving and not from the request.
  EXPECT_EQ(vorn_.Count(VornOperation::TokenExchange), 1U);
  EXPECT_EQ(core::App::Current().Config().GetString(config::kToken), due);
  EXPECT_THAT(Output(), HasSubstr("The login token could not be saved: "));
  EXPECT_THAT(Output(), HasSubstr("writable by every user"));
  // at(0) throws if no token was issued, so this cannot pass merely because there was nothing to
  // look for.
  EXPECT_THAT(ReadFile(ConfigFile()), Not(HasSubstr(vorn_.IssuedTokens().at(0))));
}

TEST_F(AccountTest, AFailedLoginDuringTheCheckIsTheChecksError) {
  // No token is stored, so the check goes straight to the login, whose error has to come back
  // translated and with no exchange after it.
  vorn_.FailWith(VornOperation::Login, {"incorrect-password"});
  SetCredentials("dev@example.com", "s3cret");

  Status checked = CheckAuthentication(true);

  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().Is(core::IncorrectPasswordError));
  EXPECT_EQ(vorn_.Count(VornOperation::TokenExchange), 0U);
}

}  // namespace
}  // namespace velm::account

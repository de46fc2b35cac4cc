/*
 * Tests the login from credentials to stored token: what is sent, saved and printed, and which
 * error each kind of reply becomes. The tests that log in set the credentials in the environment,
 * so LoginSynchronously has nothing to ask. Prompting is tested apart by calling
 * requestEmailPassword with a pipe or a pseudo-terminal in the user's place. Several tests loop
 * over a table within one fixture, so configuration and output carry over from row to row.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "account/account.hpp"
#include "account_fixture.hpp"
#include "core/app.hpp"
#include "core/errors.hpp"
#include "core/settings.hpp"
#include "crash/crash.hpp"
#include "net/vorn.hpp"
#include "support/sentry_sink.hpp"
#include "term/prompt.hpp"

namespace velm::account {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using velm::testing::AccountTest;
using velm::testing::VornFake;
using velm::testing::VornOperation;

using LoginTest = AccountTest;

TEST_F(LoginTest, WithEmailAndPasswordSetLogsInWithoutAskingAndStoresTheToken) {
  vorn_.AddAccount("dev@example.com", "s3cret");
  // The case differs from the account's on purpose of the two checks below: the address is sent in
  // lower case but stored as it was typed.
  SetCredentials("Dev@Example.COM", "s3cret");

  ASSERT_TRUE(LoginSynchronously());

  // Fatal, because front() on the next line needs a request to be there.
  ASSERT_EQ(vorn_.Count(VornOperation::Login), 1U);
  EXPECT_EQ(vorn_.Requests().front().Header("Email"), "dev@example.com");
  EXPECT_EQ(core::App::Current().Config().GetString(config::kEmail), "Dev@Example.COM");
  const std::string token = vorn_.IssuedTokens().at(0);
  EXPECT_EQ(core::App::Current().Config().GetString(config::kToken), token);

  // The file is read back because a later command sees only what was saved; the password must not
  // be in it.
  const std::string file = ReadFile(ConfigFile());
  EXPECT_THAT(file, HasSubstr(token));
  EXPECT_THAT(file, HasSubstr("Dev@Example.COM"));
  EXPECT_THAT(file, Not(HasSubstr("s3cret")));
  struct stat info {};
  ASSERT_EQ(::stat(ConfigFile().c_str(), &info), 0);
  // The mask drops the file type and leaves the permission bits: the file holds a token, so only
  // its owner may read or write it.
  EXPECT_EQ(info.st_mode & 0777, 0600U);

  // The whole output is compared, so a question or a token printed on the way would fail here too.
  EXPECT_EQ(Output(), "Successfully logged in\n");
}

// A token that lives only in memory is lost when the command ends, and every
// later command would ask for a login again: the login has failed.
TEST_F(LoginTest, ATokenThatCannotBeSavedFailsTheLoginWithoutTheSuccessLine) {
  vorn_.AddAccount("dev@example.com", "s3cret");
  SetCredentials("dev@example.com", "s3cret");
  // The credentials are good, so this permission alone is what makes the login fail, and it does
  // so only when the token is saved.
  std::filesystem::permissions(ConfigFile().parent_path(), std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);

  const Status loggedIn = LoginSynchronously();

  ASSERT_FALSE(loggedIn);
  EXPECT_THAT(loggedIn.error().Text(), StartsWith("The login token could not be saved: "));
  EXPECT_THAT(loggedIn.error().Text(), HasSubstr("writable by every user"));
  EXPECT_THAT(Output(), Not(HasSubstr("Successfully logged in")));
  // at(0) throws unless a token was issued, which shows that the service had accepted the login.
  EXPECT_THAT(ReadFile(ConfigFile()), Not(HasSubstr(vorn_.IssuedTokens().at(0))));
}

TEST_F(LoginTest, ReportedStubsBecomeCatalogueErrorsAndNothingIsStored) {
  // Pairs the stub in the service's reply with the error it has to become.
  const std::pair<const char*, const Error*> cases[] = {
      {"incorrect-password", &core::IncorrectPasswordError},
      {"user-not-exist", &core::UserNotExistError},
      {"token-expired", &core::TokenExpiredError},
  };
  SetCredentials("dev@example.com", "s3cret");
  for (const auto& [stub, expected] : cases) {
    vorn_.FailWith(VornOperation::Login, {stub});

    Status loggedIn = LoginSynchronously();

    ASSERT_FALSE(loggedIn) << stub;
    EXPECT_TRUE(loggedIn.error().Is(*expected)) << stub << ": " << loggedIn.error().Text();
  }
  EXPECT_EQ(core::IncorrectPasswordError.Text(), "Incorrect password");
  // Checked after the loop, so it covers all the failed logins at once.
  EXPECT_FALSE(core::App::Current().Config().IsSet(config::kToken));
  // The login returns its error and leaves the printing to its caller.
  EXPECT_THAT(Output(), IsEmpty());
}

TEST_F(LoginTest, TheFakesOwnPasswordCheckReachesTheUserAsIncorrectPassword) {
  vorn_.AddAccount("dev@example.com", "s3cret");
  // The account exists and only the password is wrong, so the refusal comes from the fake's own
  // check and not from a failure set up by FailWith.
  SetCredentials("dev@example.com", "wrong");

  Status loggedIn = LoginSynchronously();

  ASSERT_FALSE(loggedIn);
  EXPECT_TRUE(loggedIn.error().Is(core::IncorrectPasswordError));
}

TEST_F(LoginTest, AnUnknownStubIsReportedToCrashReportsAndReturnedAsReceived) {
  velm::testing::SentrySink sentry;
  ASSERT_TRUE(crash::Init({.dsn = sentry.Dsn(), .release = "test"}));
  vorn_.FailWith(VornOperation::Login, {"quota-exceeded"});
  SetCredentials("dev@example.com", "s3cret");

  Status loggedIn = LoginSynchronously();
  // Events may still be on their way when the login returns; this gives them up to ten seconds to
  // be sent.
  crash::Flush(std::chrono::seconds(10));
  // Crash reporting is set up anew before the result is checked, because a fatal assertion leaves
  // the test at once and reports would still be aimed at this test's sink.
  ASSERT_TRUE(crash::Init({}));

  ASSERT_FALSE(loggedIn);
  // The caller gets the text as received; only the crash report carries the longer sentence around
  // it.
  EXPECT_EQ(loggedIn.error().Text(), "graphql: quota-exceeded");
  // Waits for the event first, since front() needs one to be there.
  ASSERT_TRUE(sentry.WaitForEvents(1, std::chrono::seconds(10)));
  EXPECT_EQ(sentry.Events().front()["message"]["formatted"],
            "Found a Vorn error that doesn't have a nice error in Velm: graphql: quota-exceeded");
}

TEST_F(LoginTest, RepliesWithoutAUsableTokenFail) {
  // One raw reply and its outcome. A null catalogueError means that the start of the error's text
  // is compared instead.
  struct ReplyCase {
    const char* name;
    int status;
    const char* body;
    const Error* catalogueError;  // or
    const char* errorTextPrefix;
  };
  // A missing token, an empty one and null data all count as no token. The HTML page fails
  // earlier, while being decoded, so its error speaks of the response and not of a token.
  const ReplyCase cases[] = {
      {"no issue", 200, R"({"data":{}})", &core::ServerNoTokenError, ""},
      {"empty issue", 200, R"({"data":{"issue":""}})", &core::ServerNoTokenError, ""},
      {"no data", 200, R"({"data":null})", &core::ServerNoTokenError, ""},
      {"not JSON", 502, "<html>Bad gateway</html>", nullptr, "decoding response"},
  };
  SetCredentials("dev@example.com", "s3cret");
  for (const ReplyCase& reply : cases) {
    vorn_.AnswerRaw(VornOperation::Login, reply.status, reply.body);

    Status loggedIn = LoginSynchronously();

    ASSERT_FALSE(loggedIn) << reply.name;
    if (reply.catalogueError != nullptr) {
      EXPECT_TRUE(loggedIn.error().Is(*reply.catalogueError))
          << reply.name << ": " << loggedIn.error().Text();
    } else {
      EXPECT_THAT(loggedIn.error().Text(), StartsWith(reply.errorTextPrefix)) << reply.name;
    }
  }
  // None of the replies may leave a token behind, not even the empty one.
  EXPECT_FALSE(core::App::Current().Config().IsSet(config::kToken));
}

TEST_F(LoginTest, AnAddressThatIsNoAddressIsRefusedBeforeAnyRequest) {
  SetCredentials("no-at-sign", "s3cret");

  Status loggedIn = LoginSynchronously();

  ASSERT_FALSE(loggedIn);
  EXPECT_TRUE(loggedIn.error().Is(core::EmailRequiredError));
  // The address is checked on this side, so the service must not have seen a request at all.
  EXPECT_THAT(vorn_.Requests(), IsEmpty());
}

TEST_F(LoginTest, TheLocalInstanceAddressGetsGraphqlAppended) {
  VornFake local("");
  local.AddAccount("dev@example.com", "s3cret");
  // Replaces the address the fixture has set, so the requests go to this fake and not to vorn_.
  core::App::Current().Config().Set(config::kVorn, local.BaseUrl());
  SetCredentials("dev@example.com", "s3cret");

  ASSERT_TRUE(LoginSynchronously());

  // Both ends are checked: the address velm works out and, below, the path that arrived at the
  // fake.
  EXPECT_EQ(net::vorn::GetVornURLGraphQL(), local.BaseUrl() + "/graphql");
  ASSERT_EQ(local.Requests().size(), 1U);
  EXPECT_EQ(local.Requests().front().path, "/graphql");
}

TEST_F(LoginTest, TheVornAddressIsWrittenBackOrReplacedByTheDefault) {
  struct AddressCase {
    const char* configured;
    std::string expected;
    bool complains;
  };
  // A usable address comes back character for character, with its trailing slash or query. The
  // last two rows fall back to the production address and say so.
  const AddressCase cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", false},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/", false},
      {"https://vorn.example.test/prod", "https://vorn.example.test/prod", false},
      {"http://127.0.0.1:8080?region=eu", "http://127.0.0.1:8080?region=eu", false},
      {"not a url", core::settings::ProductionVorn(), true},
      {"", core::settings::ProductionVorn(), true},
  };
  for (const AddressCase& address : cases) {
    core::App::Current().Config().Set(config::kVorn, address.configured);
    // The output file grows over the rows, so its length before the call marks where this row's
    // lines begin.
    const std::string before = Output();

    EXPECT_EQ(net::vorn::GetVornURL(), address.expected) << address.configured;

    const std::string printed = Output().substr(before.size());
    // A good address must print nothing, hence the comparison with an empty text.
    EXPECT_EQ(printed, address.complains ? "The provided vorn URL is invalid, using the default.\n" : "")
        << address.configured;
  }
}

TEST_F(LoginTest, ErrorsAreTranslatedForTheUser) {
  // Kept in a variable because its row uses it twice: as the error received and, by address, as
  // the one expected back.
  const Error refused =
      Error::Wrap("POST \"http://127.0.0.1:1/graphql\": Failed to connect to 127.0.0.1 port 1",
                  platform::ConnectionRefused);
  // A null expected error means that the received one has to come back unchanged.
  struct TranslationCase {
    Error received;
    const Error* expected;
  };
  // An unknown host becomes VornResponseError, while a refused connection comes back as it is. The
  // stubs are translated only with ReplyError behind them, as the row built from text alone shows.
  const TranslationCase cases[] = {
      {Error::Wrap("POST \"https://vorn.example.test/graphql\": Could not resolve host: vorn.example.test",
                   platform::HostNotFound),
       &core::VornResponseError},
      {Error::WithMessage("incorrect-password", "graphql: incorrect-password", net::vorn::ReplyError),
       &core::IncorrectPasswordError},
      {Error::WithMessage("email-not-validated", "graphql: email-not-validated", net::vorn::ReplyError),
       &core::EmailNotValidatedError},
      // The text alone makes no error the service's: only what the reply carried counts.
      {Error("graphql: incorrect-password"), nullptr},
      {refused, &refused},
  };
  for (const TranslationCase& translation : cases) {
    const Error& expected = translation.expected != nullptr ? *translation.expected : translation.received;
    EXPECT_TRUE(niceLoginError(translation.received).Is(expected)) << translation.received.Text();
  }
}

TEST_F(LoginTest, StubLookupIsExactAndOnlyStripsALeadingPrefix) {
  for (const char* text : {"graphql: Incorrect-Password", "graphql:  incorrect-password",
                           "request failed: graphql: incorrect-password", "graphql: not-vtl-folder"}) {
    const Error received(text);
    EXPECT_TRUE(niceLoginError(received).Is(received)) << text;
  }
}

TEST_F(LoginTest, AnAddressNeedsSomethingAroundAnAtSignOnOneLine) {
  // One character on each side is enough, so "a@b" passes without a dot. A line break on either
  // side is refused even though the "@" has its neighbours.
  const std::pair<const char*, bool> cases[] = {
      {"dev@example.com", true}, {"a@b", true},  {"", false},      {"@example.com", false},
      {"dev@", false},           {"dev", false}, {"a\n@b", false}, {"a@\nb", false},
  };
  for (const auto& [email, valid] : cases) {
    Status checked = checkEmailForError(email);
    EXPECT_EQ(checked.has_value(), valid) << email;
    // The error is read only after a failure, as a successful Status has none.
    if (!checked) {
      EXPECT_TRUE(checked.error().Is(core::EmailRequiredError)) << email;
    }
  }
}

// Answers typed into a pipe, one line per question.
class ScriptedPrompt : public AccountTest {
 protected:
  // Writes the whole input and closes that end before asking, so a prompt that wants more lines
  // meets the end of input and does not wait. Nothing reads either pipe while the other side is
  // writing, so the typed text and the screen output must each fit in a pipe's buffer.
  Result<emailPassword> Ask(const std::string& defaultEmail, const std::string& typed) {
    int input[2];
    int shown[2];
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_EQ(::pipe(input), 0);
    EXPECT_EQ(::pipe(shown), 0);
    EXPECT_EQ(::write(input[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ::close(input[1]);
    Result<emailPassword> answers = requestEmailPassword(defaultEmail, {.in = input[0], .out = shown[1]});
    ::close(input[0]);
    ::close(shown[1]);
    char buffer[4096];
    // read gives 0 only once every write end is closed, so shown[1] has to be closed before this
    // loop or it would wait forever.
    for (ssize_t got = 0; (got = ::read(shown[0], buffer, sizeof buffer)) > 0;) {
      screen_.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(shown[0]);
    return answers;
  }

  // What the prompt itself wrote. Lines from the logger are not in here but in Output().
  std::string screen_;
};

TEST_F(ScriptedPrompt, AsksAgainUntilBothAnswersAreValid) {
  // Four lines for two questions: a bad address, a good one, an empty password and a good one, so
  // each question is refused once and asked again.
  Result<emailPassword> answers = Ask("", "not-an-address\nDev@Example.com\n\nhunter2\n");

  ASSERT_TRUE(answers) << answers.error().Text();
  EXPECT_EQ(answers->Email, "Dev@Example.com");
  EXPECT_EQ(answers->Password, "hunter2");
  EXPECT_THAT(screen_, HasSubstr("Email:"));
  EXPECT_THAT(screen_, HasSubstr("Email required"));
  EXPECT_THAT(screen_, HasSubstr("Password required"));
  // The password must not be echoed, not even after the first attempt was refused.
  EXPECT_THAT(screen_, Not(HasSubstr("hunter2")));
  // The introduction goes through the logger and appears once, although both questions were
  // repeated.
  EXPECT_EQ(Output(), "Please enter your Vantile credentials to log into the system.\n");
}

TEST_F(ScriptedPrompt, AnEmptyAnswerTakesTheStoredAddress) {
  // The empty first line accepts the default; the second is the password.
  Result<emailPassword> answers = Ask("saved@example.com", "\nhunter2\n");

  ASSERT_TRUE(answers) << answers.error().Text();
  EXPECT_EQ(answers->Email, "saved@example.com");
}

TEST_F(ScriptedPrompt, InputEndingBeforeTheAnswersNamesWhatLogsInWithoutThem) {
  // There is one line for two questions, so the input ends at the password.
  Result<emailPassword> answers = Ask("", "dev@example.com\n");

  ASSERT_FALSE(answers);
  // The error still matches EndOfInputError although its text has been replaced by one that tells
  // the user what to set.
  EXPECT_TRUE(answers.error().Is(term::prompt::EndOfInputError));
  EXPECT_EQ(
      answers.error().Text(),
      "Cannot ask for your Vantile credentials: the input has ended. Set VELM_EMAIL and VELM_PASSWORD to log "
      "in without questions.");
}

TEST_F(AccountTest, CtrlCAtThePromptReturnsTheAnswersSoFarWithoutAnError) {
  int terminal = -1;
  int device = -1;
  // Raw from the start, so the line discipline leaves typed-ahead keys alone.
  termios raw{};
  ::cfmakeraw(&raw);
  // The test holds the terminal side, where keys are typed, and the prompt reads and writes on the
  // device side. Raw mode hands over Ctrl+C as the plain byte 3 and raises no signal, and Enter
  // arrives as "\r".
  ASSERT_EQ(::openpty(&terminal, &device, nullptr, &raw, nullptr), 0);
  // The address, then Ctrl+C at the password question.
  const std::string typed = "dev@example.com\r\x03";
  // The keys are typed ahead and wait in the terminal until the prompt reads them, so no second
  // thread is needed.
  ASSERT_EQ(::write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));

  Result<emailPassword> answers = requestEmailPassword("", {.in = device, .out = device});
  ::close(device);
  ::close(terminal);

  // Breaking off counts as success here, so a caller must look for an empty Password before using
  // the answers.
  ASSERT_TRUE(answers) << answers.error().Text();
  EXPECT_EQ(answers->Email, "dev@example.com");
  EXPECT_EQ(answers->Password, "");
}

}  // namespace
}  // namespace velm::account

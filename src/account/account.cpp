#include "account/account.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include <re2/re2.h>

#include "config/store.hpp"
#include "configuration/configuration.hpp"
#include "core/app.hpp"
#include "core/errors.hpp"
#include "core/logger.hpp"
#include "crash/crash.hpp"
#include "net/jwt.hpp"
#include "net/vorn.hpp"
#include "text/printable.hpp"
#include "text/unicode.hpp"

namespace velm::account {
namespace {

using std::chrono::days;
using std::chrono::hours;

// Tokens are swapped for fresh ones this long before they run out.
constexpr hours kExchangeWindow{365};

// Addresses are matched without regard to case, beyond ASCII too. Where ICU
// cannot (a machine without it, Windows before 10, an address that is not
// UTF-8, which the service then refuses in its own words) the ASCII letters
// are still lowered: all that most addresses hold.
std::string LowerCase(const std::string& text) {
  if (Result<std::string> lowered = text::unicode::LowerCase(text)) {
    return *lowered;
  }
  std::string ascii = text;
  std::ranges::transform(ascii, ascii.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return ascii;
}

// A token without a usable "exp" counts as long expired.
std::chrono::sys_seconds ExpiryOrExpired(const nlohmann::json& claims, std::chrono::sys_seconds now) {
  return net::jwt::Expiry(claims).value_or(now - days{365});
}

Status checkPasswordForError(const std::string& password) {
  if (password.empty()) {
    return Fail(core::PasswordRequiredError);
  }
  return {};
}

term::prompt::Validator AsValidator(Status (*check)(const std::string&)) {
  return [check](const std::string& answer) -> std::optional<Error> {
    Status checked = check(answer);
    return checked ? std::nullopt : std::optional<Error>(checked.error());
  };
}

// Ctrl+C at a question ends the prompt quietly; the missing answers are then
// caught by the checks that follow it.
Result<emailPassword> AnswersSoFar(emailPassword answers, const Error& failure) {
  if (failure.Is(term::prompt::InterruptError)) {
    return answers;
  }
  return Fail(term::prompt::WhenInputEnded(failure, "your Vantile credentials",
                                           "Set VELM_EMAIL and VELM_PASSWORD to log in without questions."));
}

// The token of a login or exchange reply. It is kept in the configuration
// file and sent with every request, so one far larger than any real token is
// refused rather than stored.
Result<std::string> IssuedToken(const net::vorn::Data& reply) {
  constexpr std::size_t kMaxTokenBytes = 64 * 1024;
  std::optional<std::string> issued = net::vorn::Member(reply, "issue");
  if (!issued) {
    return Fail(core::ServerNoTokenError);
  }
  if (issued->size() > kMaxTokenBytes) {
    return Fail(Error::Wrap(fmt::format("the service issued a token of {} bytes; velm accepts at most {}",
                                        issued->size(), kMaxTokenBytes),
                            core::ServerNoTokenError));
  }
  return std::move(*issued);
}

// A token that only lives in memory is lost when the command ends: every
// later command would ask for a login again.
Status StoreToken(const std::string& token) {
  core::App::Current().Config().Set(config::kToken, token);
  if (Status saved = configuration::SaveConfig(); !saved) {
    return Fail(Error::Wrap("The login token could not be saved: " + saved.error().Text(), saved.error()));
  }
  return {};
}

}  // namespace

Status CheckAuthentication(bool loginAllowed) {
  if (!core::App::Current().Config().IsSet(config::kToken)) {
    if (!loginAllowed) {
      return Fail(core::NoTokenError);
    }
    if (Status loggedIn = LoginSynchronously(); !loggedIn) {
      return Fail(loggedIn.error());
    }
  }
  Result<nlohmann::json> claims = parseToken(core::App::Current().Config().GetString(config::kToken));
  if (!claims) {
    return Fail(claims.error());
  }
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // Judged on the token read above even after a new login below, so a fresh
  // login is always followed by an exchange.
  const std::chrono::sys_seconds expiry = ExpiryOrExpired(*claims, now);
  if (now > expiry) {
    if (!loginAllowed) {
      return Fail(core::TokenExpiredError);
    }
    core::Logger::Println("Your token has expired, please log in again.");
    if (Status loggedIn = LoginSynchronously(); !loggedIn) {
      return Fail(loggedIn.error());
    }
  }
  if (now > expiry - kExchangeWindow) {
    // The current token still works; a failed exchange is only reported.
    (void)TokenExchange();
  }
  return {};
}

Status LoginSynchronously() {
  emailPassword credentials{
      .Email = core::App::Current().Config().GetString(config::kEmail),
      .Password = core::App::Current().Config().GetString(config::kPassword),
  };
  if (credentials.Email.empty() || credentials.Password.empty()) {
    Result<emailPassword> answers = requestEmailPassword(credentials.Email);
    if (!answers) {
      return Fail(answers.error());
    }
    credentials = std::move(*answers);
  }
  if (Status valid = checkEmailForError(credentials.Email); !valid) {
    return Fail(valid.error());
  }
  Result<std::string> token = SendLoginRequest(credentials.Email, credentials.Password);
  if (!token) {
    return Fail(token.error());
  }
  core::App::Current().Config().Set(config::kEmail, credentials.Email);
  if (Status stored = StoreToken(*token); !stored) {
    return Fail(stored.error());
  }
  core::Logger::Println("Successfully logged in");
  return {};
}

Result<emailPassword> requestEmailPassword(const std::string& defaultEmail, term::prompt::Console console) {
  core::Logger::Println("Please enter your Vantile credentials to log into the system.");
  emailPassword answers;
  Result<std::string> email = term::prompt::AskText(
      {.message = "Email:", .defaultValue = defaultEmail, .validate = AsValidator(checkEmailForError)},
      console);
  if (!email) {
    return AnswersSoFar(std::move(answers), email.error());
  }
  answers.Email = std::move(*email);
  Result<std::string> password = term::prompt::AskPassword(
      {.message = "Password:", .validate = AsValidator(checkPasswordForError)}, console);
  if (!password) {
    return AnswersSoFar(std::move(answers), password.error());
  }
  answers.Password = std::move(*password);
  return answers;
}

Status checkEmailForError(const std::string& email) {
  static const RE2 kAddress(".+@.+");
  if (email.empty() || !RE2::PartialMatch(email, kAddress)) {
    return Fail(core::EmailRequiredError);
  }
  return {};
}

Result<std::string> SendLoginRequest(const std::string& email, const std::string& password) {
  Result<net::vorn::Data> reply = net::vorn::Send(net::vorn::LoginOperation(LowerCase(email), password));
  if (!reply) {
    return Fail(niceLoginError(reply.error()));
  }
  return IssuedToken(*reply);
}

Status TokenExchange() {
  Result<net::vorn::Data> reply =
      net::vorn::Send(net::vorn::TokenExchangeOperation(net::vorn::StoredToken()));
  if (!reply) {
    core::Logger::Println(reply.error());
    return Fail(niceLoginError(reply.error()));
  }
  Result<std::string> issued = IssuedToken(*reply);
  if (!issued) {
    return Fail(issued.error());
  }
  const std::string previous = core::App::Current().Config().GetString(config::kToken);
  if (Status stored = StoreToken(*issued); !stored) {
    // The old token still works, and it is the one the file holds.
    core::App::Current().Config().Set(config::kToken, previous);
    core::Logger::Println(text::Printable(stored.error().Text()));
    return Fail(stored.error());
  }
  return {};
}

Result<nlohmann::json> parseToken(const std::string& token) {
  Result<net::jwt::Token> decoded = net::jwt::Decode(token);
  if (!decoded) {
    return Fail(decoded.error());
  }
  return std::move(decoded->claims);
}

Error niceLoginError(const Error& error) {
  if (error.Is(platform::HostNotFound)) {
    return core::VornResponseError;
  }
  if (!error.Is(net::vorn::ReplyError)) {
    return error;
  }
  if (std::optional<Error> known = core::getErrorFromStub(error.Stub())) {
    return *known;
  }
  crash::CaptureMessage("Found a Vorn error that doesn't have a nice error in Velm: " + error.Text());
  return error;
}

}  // namespace velm::account

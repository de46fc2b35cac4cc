/*
 * Decides whether the stored token still serves, logs the user in when it does not, and renews it
 * before it runs out. CheckAuthentication drives this: LoginSynchronously gathers the credentials,
 * SendLoginRequest trades them for a token, and TokenExchange swaps a working token for a newer
 * one. They share the global configuration, which holds the email, password, token and service
 * address. Errors of the service pass through niceLoginError, which replaces the known ones.
 */
#include "net/auth.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <chrono>
#include <optional>
#include <string_view>

#include <re2/re2.h>

#include "cli/config.hpp"
#include "cli/errors.hpp"
#include "cli/logger.hpp"
#include "cli/settings.hpp"
#include "crash/crash.hpp"
#include "net/http_curl.hpp"
#include "net/jwt.hpp"
#include "net/vorn.hpp"

namespace velm::net {
namespace {

using std::chrono::days;
using std::chrono::hours;

constexpr std::string_view kGraphqlPrefix = "graphql: ";
// Tokens are swapped for fresh ones this long before they run out.
constexpr hours kExchangeWindow{365};

// libcurl writes an empty path as "/". The user's address without a path must
// stay without one, since "/graphql" is appended to it.
bool HasEmptyPath(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) {
    return false;
  }
  const std::size_t authorityEnd = url.find_first_of("/?#", scheme + 3);
  return authorityEnd == std::string_view::npos || url[authorityEnd] != '/';
}

void DropRootSlash(std::string& url) {
  const std::size_t slash = url.find_first_of("/?#", url.find("://") + 3);
  if (slash != std::string::npos && url[slash] == '/') {
    url.erase(slash, 1);
  }
}

std::optional<std::string> RewriteUrl(const std::string& text) {
  curl::Url url(curl_url());
  // Without flags libcurl guesses no scheme, so "host/path" is refused here and GetVornURL falls
  // back to the default.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* written = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &written, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string rewritten(written);
  // libcurl allocated the text, so it goes back through curl_free once it is copied.
  curl_free(written);
  if (HasEmptyPath(text)) {
    DropRootSlash(rewritten);
  }
  return rewritten;
}

std::string LowerCase(const std::string& text) {
  std::string lowered;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
  return lowered;
}

// A token without a usable "exp" counts as long expired.
std::chrono::sys_seconds ExpiryOrExpired(const nlohmann::json& claims, std::chrono::sys_seconds now) {
  // A year in the past makes the expiry test in CheckAuthentication true, so such a token leads to
  // a new login or TokenExpiredError.
  return jwt::Expiry(claims).value_or(now - days{365});
}

Status checkPasswordForError(const std::string& password) {
  if (password.empty()) {
    return Fail(PasswordRequiredError);
  }
  return {};
}

prompt::Validator AsValidator(Status (*check)(const std::string&)) {
  // Gives nothing for a valid answer and the error otherwise. The function pointer is captured by
  // value, so the validator outlives this call.
  return [check](const std::string& answer) -> std::optional<Error> {
    Status checked = check(answer);
    return checked ? std::nullopt : std::optional<Error>(checked.error());
  };
}

// Ctrl+C at a question ends the prompt quietly; the missing answers are then
// caught by the checks that follow it.
Result<emailPassword> AnswersSoFar(emailPassword answers, const Error& failure) {
  if (failure.Is(prompt::InterruptError)) {
    return answers;
  }
  return Fail(failure);
}

// Saves at once, so settings that belong with the token must be set before the call, as
// LoginSynchronously does with the email.
void StoreToken(const std::string& token) {
  config::Global().Set(config::kToken, token);
  config::SaveConfig();
}

}  // namespace

std::string GetVornURL() {
  const std::optional<std::string> configured = config::Global().Lookup(config::kVorn);
  if (!configured) {
    return settings::ProductionVorn();
  }
  if (std::optional<std::string> url = RewriteUrl(*configured)) {
    return *url;
  }
  Logger::Println("The provided vorn URL is invalid, using the default.");
  return settings::ProductionVorn();
}

std::string GetVornURLGraphQL() {
  return GetVornURL() + "/graphql";
}

Status CheckAuthentication(bool loginAllowed) {
  if (!config::Global().IsSet(config::kToken)) {
    if (!loginAllowed) {
      return Fail(NoTokenError);
    }
    if (Status loggedIn = LoginSynchronously(); !loggedIn) {
      return loggedIn;
    }
  }
  // Read only after a possible login, so the claims are those of the token now stored, old or new.
  Result<nlohmann::json> claims = parseToken(config::Global().GetString(config::kToken));
  if (!claims) {
    return Fail(claims.error());
  }
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // Judged on the token read above even after a new login below, so a fresh
  // login is always followed by an exchange.
  const std::chrono::sys_seconds expiry = ExpiryOrExpired(*claims, now);
  if (now > expiry) {
    if (!loginAllowed) {
      return Fail(TokenExpiredError);
    }
    Logger::Println("Your token has expired, please log in again.");
    if (Status loggedIn = LoginSynchronously(); !loggedIn) {
      return loggedIn;
    }
  }
  // With 365 hours, about 15 days, a token with 10 days left is exchanged and one with 20 days
  // left is kept.
  if (now > expiry - kExchangeWindow) {
    // The current token still works; a failed exchange is only reported.
    (void)TokenExchange();
  }
  return {};
}

Status LoginSynchronously() {
  emailPassword credentials{
      .Email = config::Global().GetString(config::kEmail),
      .Password = config::Global().GetString(config::kPassword),
  };
  // One missing credential brings up both questions; a configured email is offered as the default,
  // a configured password is asked for again.
  if (credentials.Email.empty() || credentials.Password.empty()) {
    Result<emailPassword> answers = requestEmailPassword(credentials.Email);
    if (!answers) {
      return Fail(answers.error());
    }
    credentials = std::move(*answers);
  }
  // Covers an email from the configuration, which no prompt has checked, and an empty one left by
  // Ctrl+C at the first question.
  if (Status valid = checkEmailForError(credentials.Email); !valid) {
    return valid;
  }
  Result<std::string> token = SendLoginRequest(credentials.Email, credentials.Password);
  if (!token) {
    return Fail(token.error());
  }
  Logger::Println("Successfully logged in");
  config::Global().Set(config::kEmail, credentials.Email);
  StoreToken(*token);
  return {};
}

Result<emailPassword> requestEmailPassword(const std::string& defaultEmail, prompt::Console console) {
  Logger::Println("Please enter your Vantile credentials to log into the system.");
  emailPassword answers;
  Result<std::string> email = prompt::AskText(
      {.message = "Email:", .defaultValue = defaultEmail, .validate = AsValidator(checkEmailForError)},
      console);
  if (!email) {
    return AnswersSoFar(std::move(answers), email.error());
  }
  answers.Email = std::move(*email);
  Result<std::string> password =
      prompt::AskPassword({.message = "Password:", .validate = AsValidator(checkPasswordForError)}, console);
  if (!password) {
    return AnswersSoFar(std::move(answers), password.error());
  }
  answers.Password = std::move(*password);
  return answers;
}

Status checkEmailForError(const std::string& email) {
  static const RE2 kAddress(".+@.+");
  if (email.empty() || !RE2::PartialMatch(email, kAddress)) {
    return Fail(EmailRequiredError);
  }
  return {};
}

Result<std::string> SendLoginRequest(const std::string& email, const std::string& password) {
  Result<vorn::Data> reply = vorn::Send(vorn::LoginOperation(LowerCase(email), password));
  if (!reply) {
    return Fail(niceLoginError(reply.error()));
  }
  std::optional<std::string> issued = vorn::Member(*reply, "issue");
  if (!issued) {
    return Fail(ServerNoTokenError);
  }
  return *issued;
}

// The old token stays stored unless the reply brings a new one, so a failure leaves the login as
// it was.
Status TokenExchange() {
  Result<vorn::Data> reply = vorn::Send(vorn::TokenExchangeOperation(vorn::StoredToken()));
  if (!reply) {
    Logger::Println(reply.error());
    return Fail(niceLoginError(reply.error()));
  }
  std::optional<std::string> issued = vorn::Member(*reply, "issue");
  if (!issued) {
    return Fail(ServerNoTokenError);
  }
  StoreToken(*issued);
  return {};
}

Result<nlohmann::json> parseToken(const std::string& token) {
  Result<jwt::Token> decoded = jwt::Decode(token);
  if (!decoded) {
    return Fail(decoded.error());
  }
  return std::move(decoded->claims);
}

Error niceLoginError(const Error& error) {
  const std::string& text = error.Text();
  // "No such host" is how Windows words a failed name lookup; libcurl says
  // "Could not resolve host".
  if (text.contains("No such host") || text.contains("Could not resolve host")) {
    return VornResponseError;
  }
  if (!text.contains(kGraphqlPrefix)) {
    return error;
  }
  std::string_view stub = text;
  // Only a leading prefix is cut off: "graphql: denied" is looked up as "denied", while text with
  // the prefix further in is looked up whole.
  if (stub.starts_with(kGraphqlPrefix)) {
    stub.remove_prefix(kGraphqlPrefix.size());
  }
  if (std::optional<Error> known = getErrorFromStub(std::string(stub))) {
    return *known;
  }
  crash::CaptureMessage("Found a Vorn error that doesn't have a nice error in Velm: " + text);
  return error;
}

}  // namespace velm::net

#pragma once
// The developer's Vorn account: where the service lives, logging in, and
// keeping the stored token fresh. The token is a credential: it goes to the
// configuration file and the "authorization" header of Vorn requests, and
// nowhere else (never printed, logged or put in a crash report).
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "term/prompt.hpp"

namespace velm::account {

// Succeeds when a usable token is stored. Without a token, or with an expired
// one, it logs in when `loginAllowed`, else fails with core::NoTokenError or
// core::TokenExpiredError. A token within 365 hours of its expiry is exchanged for
// a fresh one; a failed exchange does not fail the check.
Status CheckAuthentication(bool loginAllowed);

// Logs in with the `email` and `password` settings when both are given, else
// asks for them; stores `email` (as typed) and `token` and saves the file.
// A token that cannot be saved fails the login, before "Successfully logged
// in" is printed.
Status LoginSynchronously();

struct emailPassword {
  std::string Email;
  std::string Password;
};

// Asks for the credentials, offering `defaultEmail`. An interrupted prompt
// returns the answers given so far without an error.
Result<emailPassword> requestEmailPassword(const std::string& defaultEmail,
                                           term::prompt::Console console = {});

// core::EmailRequiredError unless `email` looks like an address.
Status checkEmailForError(const std::string& email);

// The token the service issues for these credentials.
Result<std::string> SendLoginRequest(const std::string& email, const std::string& password);

// Swaps the stored token for a fresh one and saves the file. When the save
// fails, the reason is printed and the old token stays in use.
Status TokenExchange();

// The claims of a token, decoded without checking its signature.
Result<nlohmann::json> parseToken(const std::string& token);

// A failed Vorn request as the error the user should see: an unreachable
// service becomes core::VornResponseError, a reported stub its catalogue error.
Error niceLoginError(const Error& error);

}  // namespace velm::account

/*
 * Keeps the program's fixed errors in one macro list, so that an error's identifier, stub, message
 * and table flag are stated together in a single row. The list is expanded here into declarations,
 * and again in errors.cpp into the definitions and the table behind getErrorFromStub. A stub
 * received as text can thus be turned into the same error that local code names by its identifier.
 * PackageNotFoundError stands outside the list because its text depends on the package, so it
 * builds a new Error on each call. ErrStopWalk is outside it too and has no stub to be looked up
 * by.
 */
#pragma once
// The catalogue of errors a user may see, and of the codes the Vorn service
// reports. Each value is one shared instance: compare with Error::Is.
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace velm::core {

// X(identifier, stub, message, in the stub table)
#define VELM_ERROR_CATALOGUE(X)                                                                           \
  X(UserNotExistError, "user-not-exist", "User does not exist", true)                                     \
  X(EmailNotValidatedError, "email-not-validated", "Email not validated", true)                           \
  X(EmailNotValidError, "email-not-valid", "Email not valid", true)                                       \
  X(UsernameTaken, "username-taken", "Username taken", true)                                              \
  X(EmailTakenError, "email-taken", "Email already in use", true)                                         \
  X(EmailNotExistError, "email-not-exist", "Email does not exist", true)                                  \
  X(DatabaseUpdateError, "database-update", "Unable to update details", true)                             \
  X(StaleUserSchemaError, "stale-user-schema", "Stale user schema", true)                                 \
  X(IncorrectPasswordError, "incorrect-password", "Incorrect password", true)                             \
  X(JWTParseError, "jwt-parse-error", "Token unable to be parsed", true)                                  \
  X(ValidationSingleUseError, "validation-single-use", "Validation can only happen once", true)           \
  X(UpgradePasswordError, "upgrade-password-error", "Password unable to be upgraded", true)               \
  X(NotAuthenticatedError, "not-authenticated", "Not authenticated", true)                                \
  X(SlackError, "slack-error", "Communication Error", true)                                               \
  X(EmailAlreadyValidatedError, "email-already-validated", "Email already validated", true)               \
  X(TokenInvalidError, "token-invalid", "Token invalid", true)                                            \
  X(DisallowedError, "disallowed", "Not allowed", true)                                                   \
  X(IPAddressError, "no-ip-address", "No identifier found", true)                                         \
  X(SerialisationError, "serialisation", "Unable to serialise", true)                                     \
  X(ProductNameRequiredError, "product-name-required", "The product name is required", true)              \
  X(ProductNameInvalidError, "product-name-invalid",                                                      \
    "The product name must contain only letters, numbers, spaces and hyphens", true)                      \
  X(ElectronNotFoundError, "electron-not-found", "Unable to find Electron location", true)                \
  X(UnknownPlatformError, "unknown-platform", "Electron builds are not available on this platform", true) \
  X(UnsupportedOSError, "unsupported-os", "Unsupported OS", true)                                         \
  X(UnsupportedArchError, "unsupported-arch", "Unsupported Arch", true)                                   \
  X(PasswordRequiredError, "password-required", "Password required", true)                                \
  X(EmailRequiredError, "email-required", "Email required", true)                                         \
  X(ServerNoTokenError, "server-no-token", "Server did not respond with token", true)                     \
  X(UncompliantVersionStringError, "uncompliant-version-string",                                          \
    "Uncompliant version string, no ranges allowed", true)                                                \
  X(ParseVersionError, "parse-version-error", "Unable to parse version", true)                            \
  X(ParseTarballError, "parse-tarball-error", "Unable to parse tarball", true)                            \
  X(ParseIntegrityError, "parse-integrity-error", "Unable to parse integrity", true)                      \
  X(InvalidArgumentsError, "invalid-arguments", "Invalid Arguments", true)                                \
  X(NoTokenError, "no-token", "No authentication token found", true)                                      \
  X(TokenExpiredError, "token-expired", "Authentication token has expired", true)                         \
  X(VelmStartupError, "velm-startup", "Velm startup error", true)                                         \
  X(BadDependencyError, "bad-dependency", "Bad Dependency", true)                                         \
  X(TimeoutError, "timeout", "Operation timed out", true)                                                 \
  X(BadPackageJson, "bad-package-json", "Bad, or non-existent package.json", true)                        \
  X(DirectoryNotEmptyError, "directory-not-empty", "Directory not empty", true)                           \
  X(DirectoryNotEmptyContentsHiddenError, "directory-not-empty-contents-hidden",                          \
    "Directory not empty, contains hidden files", true)                                                   \
  X(FileIntegrityError, "file-integrity", "File does not match integrity", true)                          \
  X(UnknownError, "unknown", "An unknown error has occurred", true)                                       \
  X(UrlBuildError, "url-build", "Unable to build URL", true)                                              \
  X(RegistryResponseError, "registry-response", "Registry failed to respond", true)                       \
  X(DownloadFailureError, "download-failure", "Failed to download file", true)                            \
  X(NoIntegrityError, "no-integrity", "Failed to find integrity", true)                                   \
  X(VornResponseError, "vorn-response", "API server failed to respond", true)                             \
  X(CantFindVersionError, "cant-find-version", "Can't find this version in the registry", false)          \
  X(NotVantileProjectFolderError, "not-vtl-folder",                                                       \
    "This doesn't look like an Vantile project. Have you run velm init here?", false)

// Turns a row into a declaration, using the identifier alone; the other parameters are present
// because the catalogue passes four arguments to whatever macro it is given. The timeout row, for
// example, becomes `extern const Error TimeoutError;`. The extern is needed because a const at
// namespace scope is otherwise private to each source file, and every includer would then try to
// define an object of its own. The definitions in errors.cpp are written without extern and are
// visible to other files only because this declaration comes before them, so that file must keep
// including this header above its definitions.
#define VELM_DECLARE_ERROR(identifier, stub, message, inTable) extern const Error identifier;
// A new row is enough to declare an error, define it and, when its last argument is true, make it
// reachable by stub. Identifiers must differ, or the second definition fails to compile. Stubs in
// the table must differ too, but nothing reports a repeat: the table is filled with emplace, which
// keeps the first entry, so a later row with the same stub would exist as a constant and never be
// found by lookup. The constants get their values from a function call at startup, so initialisers
// of globals in other source files must not read them: the order between files is not fixed.
VELM_ERROR_CATALOGUE(VELM_DECLARE_ERROR)
#undef VELM_DECLARE_ERROR

// The catalogue value reported under `stub` by the Vorn service; the match is
// exact (no case folding, no trimming).
std::optional<Error> getErrorFromStub(const std::string& stub);

// A package that could not be found; its text names the package.
Error PackageNotFoundError(const std::string& packageName, std::optional<Error> cause = std::nullopt);

// Returned by an archive visitor to end a walk early; the walk then succeeds.
extern const Error ErrStopWalk;

}  // namespace velm::core

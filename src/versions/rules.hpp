#pragma once
// The decisions velm takes on versions: whether this build may work on a
// project, which version is older, the order migrations apply in, and which
// generation of template a project comes from.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace velm::versions {

// The build carries no MAJOR.MINOR.PATCH (a "dev" build).
extern const Error UnversionedBuildError;

// A build's version text as plain MAJOR.MINOR.PATCH, the way every release
// has been stamped: "v0.6.1" gives "0.6.1", "v1.2.3-rc.1" gives "1.2.3".
// Split at "." into at most three parts (fewer is UnversionedBuildError), cut
// the third at its first "-", then drop everything but digits and dots. The
// result is not checked: a later parse reports what is still wrong.
Result<std::string> normaliseVelmVersion(std::string_view built);

// This build's version, normalised. When it has none, prints "Version is"
// and the version text before failing.
Result<std::string> getVelmVersion();

// Whether this build's normalised version lies in `range`.
Result<bool> velmWithinRange(std::string_view range);

// Whether `version`, read only up to its first "-" (any pre-release part is
// dropped), lies in `range`: "20.0.1-next.4" is read as 20.0.1.
Result<bool> versionWithinRange(std::string_view version, std::string_view range);

// Whether a ranks below b.
Result<bool> isSemverVersionOlderThanNewer(std::string_view a, std::string_view b);

// Whether low < version <= high.
Result<bool> isSemverBetween(std::string_view version, std::string_view low, std::string_view high);

// Ascending precedence. A text that is not a version never sorts before
// another: those go last, in the order they came; so do versions of equal
// precedence.
void sortByPrecedence(std::vector<std::string>& versions);

// Template generations. Electron templates changed how they are started and
// built twice; every other template was born in the current form.
inline constexpr std::string_view kElectronTemplateName = "electron";
inline constexpr std::string_view kLegacyTemplateRange = ">=13.1.0";
inline constexpr std::string_view kModernTemplateRange = ">=20.0.2";

// An "electron" template at 13.1.0 or later. An absent version is not one;
// an unreadable version is an error even when the name alone decides.
Result<bool> isLegacyTemplate(std::string_view templateName, std::optional<std::string_view> templateVersion);

// Any template but "electron", or "electron" at 20.0.2 or later. An absent
// version is not one.
Result<bool> isModernTemplate(std::string_view templateName, std::optional<std::string_view> templateVersion);

}  // namespace velm::versions

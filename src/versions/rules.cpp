/*
 * Answers questions about version texts by parsing them into Version and Range and comparing
 * those. Range questions end in Satisfies, which parses the version first, so a bad version is the
 * error reported when both are bad. The template checks reach it through versionWithinRange, which
 * cuts a pre-release off, and velmWithinRange through the build's normalised text. A parse that
 * fails comes back as an error and not as false; only the sort accepts such texts.
 */
#include "versions/rules.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/build_info.hpp"
#include "core/logger.hpp"
#include "versions/range.hpp"
#include "versions/version.hpp"

namespace velm::versions {
namespace {

Result<bool> Satisfies(std::string_view versionText, std::string_view rangeText) {
  Result<Version> version = Version::Parse(versionText);
  if (!version) {
    return Fail(version.error());
  }
  Result<Range> range = Range::Parse(rangeText);
  if (!range) {
    return Fail(range.error());
  }
  return range->Contains(*version);
}

}  // namespace

const Error UnversionedBuildError("velm was built without version information");

Result<std::string> normaliseVelmVersion(std::string_view built) {
  const std::size_t firstDot = built.find('.');
  // Without a first dot, npos is passed on, so the one test below refuses both "dev" and "1.2".
  const std::size_t secondDot = firstDot == std::string_view::npos ? firstDot : built.find('.', firstDot + 1);
  if (secondDot == std::string_view::npos) {
    return Fail(UnversionedBuildError);
  }
  std::string_view patch = built.substr(secondDot + 1);
  patch = patch.substr(0, patch.find('-'));
  std::string normalised = fmt::format("{}.{}", built.substr(0, secondDot), patch);
  std::erase_if(normalised, [](char c) { return !(c >= '0' && c <= '9') && c != '.'; });
  return normalised;
}

Result<std::string> getVelmVersion() {
  const std::string& built = core::Version();
  Result<std::string> normalised = normaliseVelmVersion(built);
  if (!normalised) {
    core::Logger::Println("Version is", built);
  }
  return normalised;
}

Result<bool> velmWithinRange(std::string_view range) {
  Result<std::string> version = getVelmVersion();
  if (!version) {
    return Fail(version.error());
  }
  return Satisfies(*version, range);
}

Result<bool> versionWithinRange(std::string_view version, std::string_view range) {
  // The cut lets "20.0.2-rc.1" meet ">=20.0.2", although by precedence it ranks below 20.0.2.
  return Satisfies(version.substr(0, version.find('-')), range);
}

Result<bool> isSemverVersionOlderThanNewer(std::string_view a, std::string_view b) {
  Result<Version> older = Version::Parse(a);
  if (!older) {
    return Fail(older.error());
  }
  Result<Version> newer = Version::Parse(b);
  if (!newer) {
    return Fail(newer.error());
  }
  return *older < *newer;
}

Result<bool> isSemverBetween(std::string_view version, std::string_view low, std::string_view high) {
  Result<Version> candidate = Version::Parse(version);
  if (!candidate) {
    return Fail(candidate.error());
  }
  Result<Version> lowest = Version::Parse(low);
  if (!lowest) {
    return Fail(lowest.error());
  }
  Result<Version> highest = Version::Parse(high);
  if (!highest) {
    return Fail(highest.error());
  }
  // The lower end is open, so spans that adjoin, such as 1.0.0 to 1.2.0 and 1.2.0 to 1.3.0, share
  // no version.
  return *lowest < *candidate && *candidate <= *highest;
}

void sortByPrecedence(std::vector<std::string>& versions) {
  struct Keyed {
    std::optional<Version> version;  // nothing for a text that does not parse
    std::string text;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(versions.size());
  for (std::string& text : versions) {
    Result<Version> version = Version::Parse(text);
    // The text is moved only after Parse has read it; Version holds its own strings and is not
    // affected.
    keyed.push_back({version ? std::optional(std::move(*version)) : std::nullopt, std::move(text)});
  }
  // Texts that do not parse form one class above every version, which keeps
  // the order strict and weak.
  std::ranges::stable_sort(keyed, [](const Keyed& a, const Keyed& b) {
    if (!a.version || !b.version) {
      // Two unreadable texts are equal both ways round, so "b", "1.0.0", "a" becomes "1.0.0", "b",
      // "a".
      return a.version.has_value() && !b.version.has_value();
    }
    return *a.version < *b.version;
  });
  std::ranges::transform(keyed, versions.begin(), [](Keyed& entry) { return std::move(entry.text); });
}

Result<bool> isLegacyTemplate(std::string_view templateName,
                              std::optional<std::string_view> templateVersion) {
  const bool isElectron = templateName == kElectronTemplateName;
  // The range has no upper end, so an "electron" template at 21.0.0 is both legacy and modern; a
  // caller that tells them apart has to ask for modern first.
  const Result<bool> recentEnough =
      templateVersion ? versionWithinRange(*templateVersion, kLegacyTemplateRange) : Result<bool>(false);
  if (!recentEnough) {
    return Fail(recentEnough.error());
  }
  return isElectron && *recentEnough;
}

Result<bool> isModernTemplate(std::string_view templateName,
                              std::optional<std::string_view> templateVersion) {
  // The name decides before the version is read, so another template with an unreadable version
  // still gives true.
  if (templateName != kElectronTemplateName) {
    return true;
  }
  if (!templateVersion) {
    return false;
  }
  return versionWithinRange(*templateVersion, kModernTemplateRange);
}

}  // namespace velm::versions

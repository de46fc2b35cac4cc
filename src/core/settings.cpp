/*
 * Answers each setting from its environment variable, or from the build's default when that gives
 * no usable value. Two macros generate the accessors, one for text and one for milliseconds, and
 * each accessor keeps its answer in a function-local static. The environment is thus consulted
 * once per setting, on the first call, and a variable changed later in the same process has no
 * effect. A test must set its variables before anything asks for them.
 */
#include "core/settings.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "settings_defaults.hpp"

namespace velm::core::settings {
namespace {

// `fallback` must not be null, since it becomes a std::string whenever the variable is unset.
std::string FromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr ? value : fallback;
}

std::chrono::milliseconds MillisecondsFromEnvironment(const char* variable, long long fallback) {
  const char* value = std::getenv(variable);
  long long parsed = 0;
  if (value != nullptr) {
    const std::string_view text(value);
    // from_chars skips no blanks, takes no plus sign and reports overflow, while the end check
    // rejects trailing text. "1500" gives 1500 ms; "1500ms" stops at the "m", and " 1500", "+5",
    // "0" and "-5" fail one of the checks too, so each of them yields the fallback.
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (problem == std::errc() && end == text.data() + text.size() && parsed > 0) {
      return std::chrono::milliseconds(parsed);
    }
  }
  return std::chrono::milliseconds(fallback);
}

}  // namespace

// C++ initialises the static once even when threads race for the first call, and the returned
// reference stays valid until statics are destroyed at exit.
#define VELM_SETTING(Name, variable, fallback)                            \
  const std::string& Name() {                                             \
    static const std::string value = FromEnvironment(variable, fallback); \
    return value;                                                         \
  }

VELM_SETTING(ProductionVorn, "VANTILE_PRODUCTION_VORN", defaults::kProductionVorn)
VELM_SETTING(LocalVorn, "VANTILE_LOCAL_VORN", defaults::kLocalVorn)
VELM_SETTING(ProductionRegistry, "VANTILE_PRODUCTION_REGISTRY", defaults::kProductionRegistry)
VELM_SETTING(StagingRegistry, "VANTILE_STAGING_REGISTRY", defaults::kStagingRegistry)
VELM_SETTING(SentryDsn, "VANTILE_SENTRY_DSN", defaults::kSentryDsn)
VELM_SETTING(DocsUrl, "VANTILE_DOCS_URL", defaults::kDocsUrl)
VELM_SETTING(InstallUrl, "VANTILE_INSTALL_URL", defaults::kInstallUrl)
VELM_SETTING(UpgradeDocsUrl, "VANTILE_UPGRADE_DOCS_URL", defaults::kUpgradeDocsUrl)
VELM_SETTING(ReleaseNotesUrl, "VANTILE_RELEASE_NOTES_URL", defaults::kReleaseNotesUrl)
VELM_SETTING(SupportAddress, "VANTILE_SUPPORT_ADDRESS", defaults::kSupportAddress)
VELM_SETTING(CaBundle, "VANTILE_CA_BUNDLE", defaults::kCaBundle)

#undef VELM_SETTING

#define VELM_LIMIT(Name, variable, fallback)                                                        \
  std::chrono::milliseconds Name() {                                                                \
    static const std::chrono::milliseconds value = MillisecondsFromEnvironment(variable, fallback); \
    return value;                                                                                   \
  }

VELM_LIMIT(ConnectTimeout, "VANTILE_CONNECT_TIMEOUT_MS", defaults::kConnectTimeoutMs)
VELM_LIMIT(RequestTimeout, "VANTILE_REQUEST_TIMEOUT_MS", defaults::kRequestTimeoutMs)
VELM_LIMIT(DownloadStallTimeout, "VANTILE_DOWNLOAD_STALL_TIMEOUT_MS", defaults::kDownloadStallTimeoutMs)
VELM_LIMIT(VersionLookupWait, "VANTILE_VERSION_LOOKUP_WAIT_MS", defaults::kVersionLookupWaitMs)
VELM_LIMIT(ToolTimeout, "VANTILE_TOOL_TIMEOUT_MS", defaults::kToolTimeoutMs)

#undef VELM_LIMIT

bool DoNotTrack() {
  // Only the exact text "0" counts as a no: "1", "false" and even "00" all give true.
  static const bool refused = [] {
    const char* value = std::getenv("DO_NOT_TRACK");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
  }();
  return refused;
}

}  // namespace velm::core::settings

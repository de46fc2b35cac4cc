/*
 * Gives each setting its value: an environment variable when set, else the built-in default. The
 * macro below makes one accessor function per setting, and each fixes its answer on first use.
 */
#include "cli/settings.hpp"

#include <cstdlib>

#include "settings_defaults.hpp"

namespace velm::settings {
namespace {

std::string FromEnvironment(const char* variable, const char* fallback) {
  // Only a missing variable falls back; one set to an empty string counts as a value and yields an
  // empty setting.
  const char* value = std::getenv(variable);
  return value != nullptr ? value : fallback;
}

}  // namespace

// The static local is filled once, even with several threads calling, so later changes to the
// environment have no effect and the returned reference stays valid.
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
VELM_SETTING(OnlineCheckUrl, "VANTILE_ONLINE_CHECK_URL", defaults::kOnlineCheckUrl)
VELM_SETTING(CaBundle, "VANTILE_CA_BUNDLE", defaults::kCaBundle)

#undef VELM_SETTING

}  // namespace velm::settings

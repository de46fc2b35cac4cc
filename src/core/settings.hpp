#pragma once
// Settings of this build: where the services live. One place, so that a test,
// the demo or a private deployment can point velm at its own servers.
#include <chrono>
#include <string>

namespace velm::core::settings {

// Each value comes from its environment variable when that is set (even to the
// empty text), else from the build's default.
const std::string& ProductionVorn();      // VANTILE_PRODUCTION_VORN
const std::string& LocalVorn();           // VANTILE_LOCAL_VORN
const std::string& ProductionRegistry();  // VANTILE_PRODUCTION_REGISTRY
const std::string& StagingRegistry();     // VANTILE_STAGING_REGISTRY
const std::string& SentryDsn();           // VANTILE_SENTRY_DSN (empty: crash reports off)
const std::string& DocsUrl();             // VANTILE_DOCS_URL
const std::string& InstallUrl();          // VANTILE_INSTALL_URL
const std::string& UpgradeDocsUrl();      // VANTILE_UPGRADE_DOCS_URL
const std::string& ReleaseNotesUrl();     // VANTILE_RELEASE_NOTES_URL
const std::string& SupportAddress();      // VANTILE_SUPPORT_ADDRESS
const std::string& CaBundle();            // VANTILE_CA_BUNDLE (empty: the system's store)

// Network limits, in milliseconds. A value that is not a positive whole
// number is ignored in favour of the default.
std::chrono::milliseconds ConnectTimeout();        // VANTILE_CONNECT_TIMEOUT_MS
std::chrono::milliseconds RequestTimeout();        // VANTILE_REQUEST_TIMEOUT_MS
std::chrono::milliseconds DownloadStallTimeout();  // VANTILE_DOWNLOAD_STALL_TIMEOUT_MS
std::chrono::milliseconds VersionLookupWait();     // VANTILE_VERSION_LOOKUP_WAIT_MS
// How long a question to one of the developer's tools (a version, the
// origin of the repository) may take: a tool that hangs must not hang every
// command with it. The same rule for the value.
std::chrono::milliseconds ToolTimeout();  // VANTILE_TOOL_TIMEOUT_MS

// The console do-not-track convention: DO_NOT_TRACK set to anything but
// empty or "0". velm then keeps and sends no usage sessions and sends no
// crash reports.
bool DoNotTrack();

}  // namespace velm::core::settings

# Addresses and keys of the services velm talks to. Each can be changed here at
# build time and, at run time, through the environment variable named in
# src/core/settings.cpp, so tests, the demo and private deployments can point
# velm at their own servers.
set(VELM_PRODUCTION_VORN "https://vorn.vantile.dev/prod" CACHE STRING "Production Vorn endpoint")
set(VELM_LOCAL_VORN "http://127.0.0.1:8080" CACHE STRING "Local Vorn endpoint")
set(VELM_PRODUCTION_REGISTRY "https://registry.vantile.dev/" CACHE STRING "Production registry base")
set(VELM_STAGING_REGISTRY "https://registry.staging.vantile.dev/" CACHE STRING "Staging registry base")
set(VELM_SENTRY_DSN "https://4f1c2b7e9a0d4c3e8b6a5d2f1e0c9b8a@crash.vantile.dev/7" CACHE STRING "Crash-report DSN (empty: off)")
set(VELM_DOCS_URL "https://vantile.dev/docs" CACHE STRING "Documentation pages")
set(VELM_INSTALL_URL "https://vantile.dev/docs/install" CACHE STRING "Installation page")
set(VELM_UPGRADE_DOCS_URL "https://vantile.dev/docs/upgrade" CACHE STRING "Upgrade documentation page")
set(VELM_RELEASE_NOTES_URL "https://vantile.dev/releases" CACHE STRING "Release notes page")
set(VELM_SUPPORT_ADDRESS "support@vantile.dev" CACHE STRING "Support e-mail address")
set(VELM_CA_BUNDLE "" CACHE STRING "Certificate authorities for HTTPS (empty: the system's)")
set(VELM_CONNECT_TIMEOUT_MS 10000 CACHE STRING "Limit on setting up one request (TCP and TLS)")
set(VELM_REQUEST_TIMEOUT_MS 60000 CACHE STRING "Limit on the whole of one request")
set(VELM_DOWNLOAD_STALL_TIMEOUT_MS 30000 CACHE STRING "A download that moves no byte this long fails")
set(VELM_VERSION_LOOKUP_WAIT_MS 3000 CACHE STRING "How long a command waits for the update lookup")
set(VELM_TOOL_TIMEOUT_MS 10000 CACHE STRING "A question to node, yarn or git unanswered this long finds no version")
configure_file(${CMAKE_SOURCE_DIR}/src/core/settings_defaults.hpp.in
               ${CMAKE_BINARY_DIR}/generated/settings_defaults.hpp @ONLY)

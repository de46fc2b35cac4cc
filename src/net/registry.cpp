/*
 * Turns package names, channels and versions into archive addresses and integrity strings by
 * reading JSON indexes from the configured registry. A lookup fetches the index through
 * getPackageIndex and registryRequest, parses it, finds the version by channel tag or exact key,
 * and ends in entryAtVersion. Failures travel back as a Result at each step, and the promise
 * functions only wrap the blocking ones. No state is kept here: each lookup reads the base address
 * and fetches the index again.
 */
#include "net/registry.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <optional>

#include <nlohmann/json.hpp>

#include "config/store.hpp"
#include "core/app.hpp"
#include "core/errors.hpp"
#include "core/logger.hpp"
#include "core/settings.hpp"
#include "crash/crash.hpp"
#include "http/curl.hpp"
#include "http/http.hpp"
#include "net/request.hpp"
#include "text/json.hpp"
#include "text/printable.hpp"

namespace velm::net {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kIntegritySuffix = ".b64sha512";

Result<std::string> ResolveReference(const std::string& base, const std::string& reference) {
  std::optional<std::string> resolved = http::ResolveReference(base, reference);
  if (!resolved) {
    return Fail(core::UrlBuildError);
  }
  return std::move(*resolved);
}

// Registry files carry no credentials, so redirects to mirrors are followed
// (never from https to http), and proxies from the environment are ignored.
Result<http::Response> GetFromRegistry(const std::string& address) {
  Result<http::Response> response = http::Send(ServiceRequest("GET", address, http::Redirects::AnyOrigin));
  // The details of a body that could not be read are printed here, because the caller gets only
  // the general RegistryResponseError. Other errors pass through unchanged.
  if (!response && response.error().Is(http::BodyReadError)) {
    core::Logger::Println(response.error());
    return Fail(core::RegistryResponseError);
  }
  return response;
}

Error NotFoundAt(const std::string& address, long status) {
  return Error::WithMessage(
      "registry-response",
      fmt::format("Registry failed to find file {}, responding with a {}", address, status));
}

// The path is a list of keys, not one dotted string, so a version such as "1.4.0" stays a single
// step. An absent member and one that is not a string both give nullopt; an empty string counts as
// present.
std::optional<std::string> TextAt(const Json& root, std::initializer_list<std::string_view> path) {
  const Json* node = text::json::MemberAt(root, path);
  if (node == nullptr || !node->is_string()) {
    return std::nullopt;
  }
  return node->get<std::string>();
}

// A malformed document reads as one without any member.
Json ParseLeniently(std::string_view body) {
  return Json::parse(body, nullptr, false);
}

// The archive address is checked first, so a version that lacks both members, or is not in the
// index at all, is reported as ParseTarballError.
Result<ProductionResourceWithIntegrity> tarballAtVersion(const Json& index, const std::string& version) {
  std::optional<std::string> tarball = TextAt(index, {"versions", version, "dist", "tarball"});
  if (!tarball) {
    return Fail(core::ParseTarballError);
  }
  std::optional<std::string> integrity = TextAt(index, {"versions", version, "dist", "integrity"});
  if (!integrity) {
    return Fail(core::ParseIntegrityError);
  }
  return ProductionResourceWithIntegrity{std::move(*tarball), std::move(*integrity)};
}

Result<RegistryPackageEntry> entryAtVersion(const Json& index, const std::string& version) {
  Result<ProductionResourceWithIntegrity> archive = tarballAtVersion(index, version);
  if (!archive) {
    return Fail(archive.error());
  }
  // Unlike the archive and its integrity, the range is optional: an absent or non-text one falls
  // back to the default instead of failing the lookup.
  std::optional<std::string> range = TextAt(index, {"versions", version, "velmVersionRange"});
  return RegistryPackageEntry{std::move(archive->Url), std::move(archive->Integrity), version,
                              range.value_or(std::string(kDefaultVelmVersionRange))};
}

// A body that is not JSON still succeeds here. It fails later, when the caller finds no tag or no
// versions in it.
Result<Json> fetchIndex(const std::string& packageName) {
  Result<std::string> body = getPackageIndex(packageName);
  if (!body) {
    return Fail(body.error());
  }
  return ParseLeniently(*body);
}

Result<RegistryPackageEntry> resolveOnChannel(const std::string& packageName, const std::string& channel) {
  Result<Json> index = fetchIndex(packageName);
  if (!index) {
    return Fail(index.error());
  }
  // With "dist-tags" holding "latest": "1.4.0", the channel "latest" gives version "1.4.0", whose
  // entry is then read from "versions" in the same document.
  std::optional<std::string> version = TextAt(*index, {"dist-tags", channel});
  if (!version) {
    return Fail(core::ParseVersionError);
  }
  return entryAtVersion(*index, *version);
}

Result<RegistryPackageEntry> resolveExactVersion(const std::string& packageName, const std::string& version) {
  Result<Json> index = fetchIndex(packageName);
  if (!index) {
    return Fail(index.error());
  }
  // Checked apart from the key lookup, so that an unusable index gives ParseVersionError and a
  // readable one without this version gives CantFindVersionError.
  const Json* versions = text::json::MemberAt(*index, {"versions"});
  if (versions == nullptr || !versions->is_object()) {
    core::Logger::Printf("Failed to find version %s for package %s, parsing error\n", version, packageName);
    return Fail(core::ParseVersionError);
  }
  // Keys are compared byte for byte: "1.4" is not "1.4.0", "v1.4.0" is not "1.4.0".
  if (!versions->contains(version)) {
    core::Logger::Printf("Failed to find version %s for package %s, match error\n", version, packageName);
    return Fail(core::CantFindVersionError);
  }
  return entryAtVersion(*index, version);
}

}  // namespace

std::string GetRegistryURL() {
  const std::optional<std::string> setting = core::App::Current().Config().Lookup(config::kRegistry);
  if (!setting) {
    return core::settings::ProductionRegistry();
  }
  if (std::optional<std::string> parsed = http::CanonicalUrl(*setting)) {
    return *parsed;
  }
  core::Logger::Println("The provided registry URL is invalid, using the default.");
  return core::settings::ProductionRegistry();
}

Result<std::string> registryRequest(const std::string& relativePath) {
  crash::AddBreadcrumb({"fetch", "Registry request " + relativePath, crash::Level::Info});
  Result<std::string> address = ResolveReference(GetRegistryURL(), relativePath);
  if (!address) {
    return Fail(address.error());
  }
  Result<http::Response> response = GetFromRegistry(*address);
  if (!response) {
    return Fail(response.error());
  }
  if (response->status == 404 || response->status == 403) {
    return Fail(NotFoundAt(*address, response->status));
  }
  return std::move(response->body);
}

// The first non-empty text wins, "error_message" before "error". A body that is not JSON passes,
// so success means only that no error text was found.
Status CheckResponseForErrors(std::string_view body) {
  const Json document = ParseLeniently(body);
  for (std::string_view member : {"error_message", "error"}) {
    std::optional<std::string> text = TextAt(document, {member});
    if (text && !text->empty()) {
      return Fail(text::Printable(*text));  // the server's words reach the terminal
    }
  }
  return {};
}

Result<std::string> getPackageIndex(const std::string& packageName) {
  Result<std::string> body = registryRequest(packageName + "/index.json");
  if (!body) {
    return Fail(body.error());
  }
  // registryRequest lets a status such as 500 through with its body, so this check is what catches
  // an error the server describes in JSON. Status is true on success, hence the negation.
  if (Status serverError = CheckResponseForErrors(*body); !serverError) {
    return Fail(serverError.error());
  }
  return body;
}

Promise<RegistryPackageEntry> getLatestOverChannel(const std::string& packageName,
                                                   const std::string& channel) {
  crash::AddBreadcrumb(
      {"fetch", fmt::format("Fetching package {} on channel {}", packageName, channel), crash::Level::Info});
  // The strings are captured by value, so the work holds no reference to the caller's arguments
  // whenever it runs.
  return PromiseFromWork<RegistryPackageEntry>(
      [packageName, channel] { return resolveOnChannel(packageName, channel); });
}

Promise<RegistryPackageEntry> getPackageMatchingVersion(const std::string& packageName,
                                                        const std::string& version) {
  return PromiseFromWork<RegistryPackageEntry>(
      [packageName, version] { return resolveExactVersion(packageName, version); });
}

Result<ProductionResourceWithIntegrity> getTarballURLAtVersionFromIndexResponse(
    std::string_view indexBody, const std::string& /*packageName*/, const std::string& version) {
  // No server error text is looked for here: a body that is malformed, or holds only an error
  // message, ends as ParseTarballError.
  return tarballAtVersion(ParseLeniently(indexBody), version);
}

Result<ProductionResourceWithIntegrity> getUrlAndIntegrityForResource(const std::string& relativePath) {
  // Read once for both addresses, so the file and its integrity share one base and an invalid
  // setting is announced once.
  const std::string base = GetRegistryURL();
  Result<std::string> fileAddress = ResolveReference(base, relativePath);
  Result<std::string> integrityAddress = ResolveReference(base, relativePath + std::string(kIntegritySuffix));
  if (!fileAddress || !integrityAddress) {
    return Fail(core::UrlBuildError);
  }
  // Bypasses registryRequest, which would hand back the body of a 500 reply. Here that body would
  // be taken for the integrity string, so any status but 200 fails.
  Result<http::Response> response = GetFromRegistry(*integrityAddress);
  if (!response) {
    return Fail(response.error());
  }
  if (response->status != 200) {
    crash::CaptureMessage("Integrity missing for " + *integrityAddress);
    return Fail(core::NoIntegrityError);
  }
  return ProductionResourceWithIntegrity{std::move(*fileAddress), std::move(response->body)};
}

Promise<ProductionResourceWithIntegrity> getUrlAndIntegrityForResourcePromise(
    const std::string& relativePath) {
  return PromiseFromWork<ProductionResourceWithIntegrity>(
      [relativePath] { return getUrlAndIntegrityForResource(relativePath); });
}

}  // namespace velm::net

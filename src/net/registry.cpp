#include "net/registry.hpp"

#include <fmt/format.h>

#include <chrono>
#include <initializer_list>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/config.hpp"
#include "cli/errors.hpp"
#include "cli/logger.hpp"
#include "cli/settings.hpp"
#include "crash/crash.hpp"
#include "net/http.hpp"
#include "net/http_curl.hpp"

namespace velm::net {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// libcurl's connect limit spans the TCP connection and the TLS handshake.
constexpr auto kConnectLimit = 5s;
constexpr auto kExchangeLimit = 10s;
constexpr std::string_view kIntegritySuffix = ".b64sha512";

std::optional<std::string> UrlText(CURLU* url) {
  char* text = nullptr;
  if (curl_url_get(url, CURLUPART_URL, &text, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string copy(text);
  curl_free(text);
  return copy;
}

// `text` as an absolute URL in canonical form; nothing when it is not one.
std::optional<std::string> ParseAbsoluteUrl(const std::string& text) {
  curl::Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return UrlText(url.get());
}

// RFC 3986 reference resolution, done by libcurl so that dot segments and a
// base path without a trailing slash behave as every other client does.
Result<std::string> ResolveReference(const std::string& base, const std::string& reference) {
  curl::Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) {
    return Fail(UrlBuildError);
  }
  std::optional<std::string> resolved = UrlText(url.get());
  if (!resolved) {
    return Fail(UrlBuildError);
  }
  return *resolved;
}

// Registry requests carry no credentials and ignore proxies from the
// environment; the limits keep a dead registry from stalling a command.
Result<HttpResponse> GetFromRegistry(const std::string& address) {
  HttpRequest request;
  request.url = address;
  request.connectTimeout = kConnectLimit;
  request.totalTimeout = kExchangeLimit;
  Result<HttpResponse> response = Send(request);
  if (!response && response.error().Is(BodyReadError)) {
    Logger::Println(response.error());
    return Fail(RegistryResponseError);
  }
  return response;
}

Error NotFoundAt(const std::string& address, long status) {
  return Error::WithMessage(
      "registry-response",
      fmt::format("Registry failed to find file {}, responding with a {}", address, status));
}

// The member at `path`, or nothing when a step is missing or not an object.
const Json* MemberAt(const Json& root, std::initializer_list<std::string_view> path) {
  const Json* node = &root;
  for (std::string_view key : path) {
    if (!node->is_object()) {
      return nullptr;
    }
    const auto found = node->find(key);
    if (found == node->end()) {
      return nullptr;
    }
    node = &*found;
  }
  return node;
}

std::optional<std::string> TextAt(const Json& root, std::initializer_list<std::string_view> path) {
  const Json* node = MemberAt(root, path);
  if (node == nullptr || !node->is_string()) {
    return std::nullopt;
  }
  return node->get<std::string>();
}

// A malformed document reads as one without any member.
Json ParseLeniently(std::string_view body) {
  return Json::parse(body, nullptr, false);
}

Result<ProductionResourceWithIntegrity> tarballAtVersion(const Json& index, const std::string& version) {
  std::optional<std::string> tarball = TextAt(index, {"versions", version, "dist", "tarball"});
  if (!tarball) {
    return Fail(ParseTarballError);
  }
  std::optional<std::string> integrity = TextAt(index, {"versions", version, "dist", "integrity"});
  if (!integrity) {
    return Fail(ParseIntegrityError);
  }
  return ProductionResourceWithIntegrity{std::move(*tarball), std::move(*integrity)};
}

Result<RegistryPackageEntry> entryAtVersion(const Json& index, const std::string& version) {
  Result<ProductionResourceWithIntegrity> archive = tarballAtVersion(index, version);
  if (!archive) {
    return Fail(archive.error());
  }
  std::optional<std::string> range = TextAt(index, {"versions", version, "velmVersionRange"});
  return RegistryPackageEntry{std::move(archive->Url), std::move(archive->Integrity), version,
                              range.value_or(std::string(kDefaultVelmVersionRange))};
}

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
  std::optional<std::string> version = TextAt(*index, {"dist-tags", channel});
  if (!version) {
    return Fail(ParseVersionError);
  }
  return entryAtVersion(*index, *version);
}

Result<RegistryPackageEntry> resolveExactVersion(const std::string& packageName, const std::string& version) {
  Result<Json> index = fetchIndex(packageName);
  if (!index) {
    return Fail(index.error());
  }
  const Json* versions = MemberAt(*index, {"versions"});
  if (versions == nullptr || !versions->is_object()) {
    Logger::Printf("Failed to find version %s for package %s, parsing error\n", version, packageName);
    return Fail(ParseVersionError);
  }
  // Keys are compared byte for byte: "1.4" is not "1.4.0", "v1.4.0" is not "1.4.0".
  if (!versions->contains(version)) {
    Logger::Printf("Failed to find version %s for package %s, match error\n", version, packageName);
    return Fail(CantFindVersionError);
  }
  return entryAtVersion(*index, version);
}

}  // namespace

std::string GetRegistryURL() {
  const std::optional<std::string> setting = config::Global().Lookup(config::kRegistry);
  if (!setting) {
    return settings::ProductionRegistry();
  }
  if (std::optional<std::string> parsed = ParseAbsoluteUrl(*setting)) {
    return *parsed;
  }
  Logger::Println("The provided registry URL is invalid, using the default.");
  return settings::ProductionRegistry();
}

Result<std::string> registryRequest(const std::string& relativePath) {
  crash::AddBreadcrumb({"fetch", "Registry request " + relativePath, crash::Level::Info});
  Result<std::string> address = ResolveReference(GetRegistryURL(), relativePath);
  if (!address) {
    return Fail(address.error());
  }
  Result<HttpResponse> response = GetFromRegistry(*address);
  if (!response) {
    return Fail(response.error());
  }
  if (response->status == 404 || response->status == 403) {
    return Fail(NotFoundAt(*address, response->status));
  }
  return std::move(response->body);
}

Status CheckResponseForErrors(std::string_view body) {
  const Json document = ParseLeniently(body);
  for (std::string_view member : {"error_message", "error"}) {
    std::optional<std::string> text = TextAt(document, {member});
    if (text && !text->empty()) {
      return Fail(std::move(*text));
    }
  }
  return {};
}

Result<std::string> getPackageIndex(const std::string& packageName) {
  Result<std::string> body = registryRequest(packageName + "/index.json");
  if (!body) {
    return Fail(body.error());
  }
  if (Status serverError = CheckResponseForErrors(*body); !serverError) {
    return Fail(serverError.error());
  }
  return body;
}

Promise<RegistryPackageEntry> getLatestOverChannel(const std::string& packageName,
                                                   const std::string& channel) {
  crash::AddBreadcrumb(
      {"fetch", fmt::format("Fetching package {} on channel {}", packageName, channel), crash::Level::Info});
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
  return tarballAtVersion(ParseLeniently(indexBody), version);
}

Result<ProductionResourceWithIntegrity> getUrlAndIntegrityForResource(const std::string& relativePath) {
  const std::string base = GetRegistryURL();
  Result<std::string> fileAddress = ResolveReference(base, relativePath);
  Result<std::string> integrityAddress = ResolveReference(base, relativePath + std::string(kIntegritySuffix));
  if (!fileAddress || !integrityAddress) {
    return Fail(UrlBuildError);
  }
  Result<HttpResponse> response = GetFromRegistry(*integrityAddress);
  if (!response) {
    return Fail(response.error());
  }
  if (response->status != 200) {
    crash::CaptureMessage("Integrity missing for " + *integrityAddress);
    return Fail(NoIntegrityError);
  }
  return ProductionResourceWithIntegrity{std::move(*fileAddress), std::move(response->body)};
}

Promise<ProductionResourceWithIntegrity> getUrlAndIntegrityForResourcePromise(
    const std::string& relativePath) {
  return PromiseFromWork<ProductionResourceWithIntegrity>(
      [relativePath] { return getUrlAndIntegrityForResource(relativePath); });
}

}  // namespace velm::net

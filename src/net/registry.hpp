#pragma once
// The Vantile package registry: an npm-style tree of JSON indexes, archives
// and ".b64sha512" integrity files. Everything velm reads from the registry
// goes through registryRequest, so the limits and error texts are the same
// for every caller.
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "promise/promise.hpp"

namespace velm::net {

// One published version of a package, as the index describes it.
struct RegistryPackageEntry {
  std::string tarballUrl;               // as written in the index
  std::string integrity;                // as written in the index
  std::string version;                  // the channel's tag, or the matched key
  std::string allowedVelmVersionRange;  // ">=0.5.0" when the index gives none
};

// A registry file's absolute address and the body of its ".b64sha512" file.
struct ProductionResourceWithIntegrity {
  std::string Url;
  std::string Integrity;
};

// The range allowed when an index does not restrict velm's version.
inline constexpr std::string_view kDefaultVelmVersionRange = ">=0.5.0";

// The registry base address: the `registry` setting when it is an absolute
// URL, else (with a printed notice) the production registry. Read anew on
// every call, so the notice repeats on every request.
std::string GetRegistryURL();

// GET of `relativePath` resolved against the base (RFC 3986: a base path
// without a trailing slash loses its last segment). 404 and 403 are errors;
// every other status gives the body.
Result<std::string> registryRequest(const std::string& relativePath);

// The server's own error text from an "error_message" or "error" member.
Status CheckResponseForErrors(std::string_view body);

// The body of `packageName`'s "index.json".
Result<std::string> getPackageIndex(const std::string& packageName);

// The version published on `channel` ("latest", "next", "commit", ...).
Promise<RegistryPackageEntry> getLatestOverChannel(const std::string& packageName,
                                                   const std::string& channel);

// The version whose key is byte for byte `version` (no normalisation).
Promise<RegistryPackageEntry> getPackageMatchingVersion(const std::string& packageName,
                                                        const std::string& version);

// The archive address and integrity of `version` from an index already
// fetched. `packageName` is only there for the callers' symmetry.
Result<ProductionResourceWithIntegrity> getTarballURLAtVersionFromIndexResponse(
    std::string_view indexBody, const std::string& packageName, const std::string& version);

// The absolute address of a registry file and its integrity string, read
// from the companion ".b64sha512" file (the file itself is not fetched).
Result<ProductionResourceWithIntegrity> getUrlAndIntegrityForResource(const std::string& relativePath);
Promise<ProductionResourceWithIntegrity> getUrlAndIntegrityForResourcePromise(
    const std::string& relativePath);

// Runs `work` as a promise's executor, settling with its outcome.
template <class T>
Promise<T> PromiseFromWork(std::function<Result<T>()> work) {
  return Promise<T>::New([work = std::move(work)](const typename Promise<T>::Resolve& resolve,
                                                  const typename Promise<T>::Reject& reject) {
    Result<T> outcome = work();
    if (outcome) {
      resolve(std::move(*outcome));
    } else {
      reject(outcome.error());
    }
  });
}

}  // namespace velm::net

/*
 * Builds the registry tree as plain files. Each index change reads the package's index.json,
 * alters it in memory and writes it back whole, so other versions and tags survive. Nothing locks
 * the files, so changes to one package must not overlap.
 */
#include "support/registry_folder.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace velm::testing {

namespace fs = std::filesystem;

std::string IntegrityOf(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha512(), nullptr) != 1) {
    throw std::runtime_error("SHA-512 failed");
  }
  // Base64 turns each 3 bytes, rounded up, into 4 characters, and EVP_EncodeBlock adds a NUL: 64
  // digest bytes need 4 * 22 + 1 = 89, of which 88 are returned.
  std::vector<unsigned char> encoded(4 * ((length + 2) / 3) + 1);
  const int written = EVP_EncodeBlock(encoded.data(), digest, static_cast<int>(length));
  return "sha512-" +
         std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(written));
}

RegistryFolder::RegistryFolder(fs::path root, std::string baseUrl)
    : root_(std::move(root)), baseUrl_(std::move(baseUrl)) {
  // Url joins by plain concatenation, so the slash must be there.
  if (!baseUrl_.ends_with('/')) {
    baseUrl_ += '/';
  }
  fs::create_directories(root_);
}

void RegistryFolder::Publish(const std::string& package, const std::string& version,
                             const std::string& archive, const std::optional<std::string>& velmRange) {
  // "@a/tool" at 1.2.0 gives "@a/tool/-/tool-1.2.0.tgz". Without a slash rfind returns npos, and
  // npos + 1 wraps to 0, keeping the whole name.
  const std::string file = package + "/-/" + package.substr(package.rfind('/') + 1) + "-" + version + ".tgz";
  WriteBytes(file, archive);
  nlohmann::json index = ReadIndex(package);
  nlohmann::json& entry = index["versions"][version];
  // Publishing a version again replaces its whole entry, including an address set by SetTarball.
  entry = {{"name", package},
           {"version", version},
           {"dist", {{"tarball", Url(file)}, {"integrity", IntegrityOf(archive)}}}};
  if (velmRange) {
    entry["velmVersionRange"] = *velmRange;
  }
  WriteIndex(package, index);
}

void RegistryFolder::Tag(const std::string& package, const std::string& channel, const std::string& version) {
  nlohmann::json index = ReadIndex(package);
  index["dist-tags"][channel] = version;
  WriteIndex(package, index);
}

void RegistryFolder::SetTarball(const std::string& package, const std::string& version,
                                const std::string& url) {
  nlohmann::json index = ReadIndex(package);
  index["versions"][version]["dist"]["tarball"] = url;
  WriteIndex(package, index);
}

void RegistryFolder::Resource(const std::string& path, const std::string& bytes) {
  WriteBytes(path, bytes);
  WriteBytes(path + ".b64sha512", IntegrityOf(bytes) + "\n");
}

nlohmann::json RegistryFolder::ReadIndex(const std::string& package) const {
  std::ifstream in(root_ / package / "index.json");
  // A package without an index starts from an empty one, so Tag may come before Publish.
  if (!in) {
    return {
        {"name", package}, {"dist-tags", nlohmann::json::object()}, {"versions", nlohmann::json::object()}};
  }
  return nlohmann::json::parse(in);
}

void RegistryFolder::WriteIndex(const std::string& package, const nlohmann::json& index) const {
  WriteBytes(package + "/index.json", index.dump(2));
}

void RegistryFolder::WriteBytes(const std::string& path, std::string_view bytes) const {
  const fs::path file = root_ / path;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Writes are buffered, so an error may show only at the flush; a failed open is caught here too.
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

}  // namespace velm::testing

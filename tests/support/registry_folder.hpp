#pragma once
// A package registry laid out on disk as the real one is, for a RegistryFake
// to serve: package indexes with archive addresses and integrity strings,
// and plain files with their ".b64sha512" companions.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velm::testing {

// "sha512-" and the standard Base64 of the bytes' SHA-512 digest.
std::string IntegrityOf(std::string_view bytes);

class RegistryFolder {
 public:
  // `baseUrl` is where `root` is served; archive addresses start with it.
  RegistryFolder(std::filesystem::path root, std::string baseUrl);

  // `archive` as `version` of `package`, allowing `velmRange` (none: the
  // index says nothing and velm takes its default).
  void Publish(const std::string& package, const std::string& version, const std::string& archive,
               const std::optional<std::string>& velmRange = ">=0.1.0");
  void Tag(const std::string& package, const std::string& channel, const std::string& version);
  // The archive address of a published version, as a broken or hostile index has it.
  void SetTarball(const std::string& package, const std::string& version, const std::string& url);
  // A plain file at the registry-relative `path`, with its integrity file.
  void Resource(const std::string& path, const std::string& bytes);

  [[nodiscard]] const std::filesystem::path& Root() const { return root_; }
  [[nodiscard]] std::string Url(const std::string& path) const { return baseUrl_ + path; }

 private:
  nlohmann::json ReadIndex(const std::string& package) const;
  void WriteIndex(const std::string& package, const nlohmann::json& index) const;
  void WriteBytes(const std::string& path, std::string_view bytes) const;

  std::filesystem::path root_;
  std::string baseUrl_;
};

}  // namespace velm::testing

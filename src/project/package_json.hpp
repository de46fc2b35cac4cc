#pragma once
// What velm reads from a project's "package.json": the keys a command checks
// for and the template the project was made from.
//
// The file comes from the project folder, so it is read as hostile: a file
// larger than kMaxPackageJsonBytes, nested deeper than kMaxPackageJsonDepth,
// malformed, or a link leading out of the project folder is refused with an
// error that Is(core::BadPackageJson), as is a missing file. Other failures to read
// it (permissions, I/O) are returned as they are.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace velm::project {

inline constexpr std::size_t kMaxPackageJsonBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxPackageJsonDepth = 512;

// A key path names nested members from the top: {"scripts", "setup"}.
using KeyPath = std::vector<std::string>;

// The text of the project's package.json, read as above: bounded, and never
// through a link that leads out of the project folder.
Result<std::string> readPackageJsonText(const std::filesystem::path& projectDirectory);

// The key path is not in the file.
extern const Error KeyPathNotFoundError;

// True when the key path exists. An absent path is KeyPathNotFoundError, so
// `value_or(false)` is the plain yes or no.
Result<bool> hasPackageJsonKey(const std::filesystem::path& projectDirectory, const KeyPath& keyPath);

// The text of a string value; an empty text for any other JSON value;
// KeyPathNotFoundError when the path is absent.
Result<std::string> getPackageJsonKeyString(const std::filesystem::path& projectDirectory,
                                            const KeyPath& keyPath);

// Whether "templateName" is text equal to `name`.
Result<bool> templateNameMatches(const std::filesystem::path& projectDirectory, std::string_view name);

// Whether "templateVersion", read up to its first "-", lies in `range`; false
// when it is absent or not text.
Result<bool> templateMatchesVersion(const std::filesystem::path& projectDirectory, std::string_view range);

// The template generation of the project (see versions/rules.hpp); a
// "templateName" or "templateVersion" that is not text counts as absent.
Result<bool> isLegacyTemplate(const std::filesystem::path& projectDirectory);
Result<bool> isModernTemplate(const std::filesystem::path& projectDirectory);

// The three ways templates have been started and built.
enum class TemplateGeneration {
  Oldest,   // "electron" below 13.1.0, or without a version
  Legacy,   // "electron" from 13.1.0 up to, not including, 20.0.2
  Current,  // any other template, and "electron" from 20.0.2
};
// Asks isModernTemplate, then isLegacyTemplate; an error of either is the error.
Result<TemplateGeneration> templateGeneration(const std::filesystem::path& projectDirectory);

// core::NotVantileProjectFolderError unless package.json can be read and has
// a top-level "vantile" member.
Status requireVantileProject(const std::filesystem::path& projectDirectory);

// Each member is empty when absent or not text, and otherwise as written,
// control characters included: usage records keep them and the project's
// files get them back; what prints a member makes it printable.
struct TemplateInformation {
  std::string templateName;
  std::string templateVersion;
  std::string templateChannel;
  std::string userID;
};

// A file whose top level is not a JSON object is core::BadPackageJson.
Result<TemplateInformation> getTemplateInformation(const std::filesystem::path& projectDirectory);

// The "productName" exactly as written, for a digest of it; empty when it is
// absent or not text. A file whose top level is not a JSON object is
// core::BadPackageJson.
Result<std::string> getProductName(const std::filesystem::path& projectDirectory);

}  // namespace velm::project

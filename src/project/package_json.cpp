/*
 * Reads a project's package.json under limits and answers questions about it. A query passes the
 * link check, the bounded read and the bounded parse in turn, then picks its members out of the
 * parsed document; readPackageJsonText stops after the read. Nothing is cached, so each call reads
 * the file anew. The legacy and modern queries take name and version from one parse and leave the
 * judgement to the version rules.
 */
#include "project/package_json.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "text/json.hpp"
#include "versions/rules.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kFileName = "package.json";
constexpr std::size_t kReadChunk = 64 * 1024;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Wraps core::BadPackageJson, so callers can still recognise the kind of error while the message
// names the file and the reason.
Error Refused(const fs::path& file, std::string_view reason) {
  return Error::Wrap(fmt::format("{}: {} {}", core::BadPackageJson.Text(), file.string(), reason),
                     core::BadPackageJson);
}

// Does not wrap core::BadPackageJson: a failed file system call says nothing about the content of
// the file.
Error StatusError(const fs::path& file, const std::error_code& error) {
  return Error(fmt::format("read {}: {}", file.string(), error.message()));
}

// A link may lead to another file of the project, never out of its folder.
Status CheckStaysInside(const fs::path& directory, const fs::path& file) {
  std::error_code error;
  // A missing file is no link either and passes here; ReadBounded then reports it.
  if (!fs::is_symlink(fs::symlink_status(file, error))) {
    return {};
  }
  // canonical follows the whole chain of links and needs the target to exist, so a dangling link
  // ends up as a missing file.
  const fs::path target = fs::canonical(file, error);
  if (error) {
    return Fail(error == std::errc::no_such_file_or_directory ? core::BadPackageJson
                                                              : StatusError(file, error));
  }
  // The folder is resolved too, since it may itself be reached through a link and the two paths
  // could then not be compared.
  const fs::path root = fs::canonical(directory, error);
  if (error) {
    return Fail(StatusError(directory, error));
  }
  // With root /work/app, a target /work/app/conf/package.json gives conf/package.json and passes,
  // while /work/shared/package.json gives ../shared/package.json and is refused. The result is
  // empty when no relative path exists, as between two Windows drives.
  const fs::path relative = target.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") {
    return Fail(Refused(file, "links outside the project folder"));
  }
  return {};
}

Result<std::string> ReadBounded(const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  // Tested before `error`, which may be set for a missing file as well and would turn it into a
  // read failure.
  if (status.type() == fs::file_type::not_found) {
    return Fail(core::BadPackageJson);
  }
  if (error) {
    return Fail(StatusError(file, error));
  }
  // Tested before opening, since opening a named pipe could block until something writes to it.
  if (!fs::is_regular_file(status)) {
    return Fail(Refused(file, "is not a regular file"));
  }
#ifdef _WIN32
  const File stream(_wfopen(file.c_str(), L"rb"));  // the narrow one takes the ANSI code page
#else
  const File stream(std::fopen(file.c_str(), "rb"));
#endif
  if (!stream) {
    return Fail(Error::FromErrno("open " + file.string(), errno));
  }
  std::string text;
  // A full chunk means there may be more; a short one is the end or an error, which ferror tells
  // apart below. A file of 70000 bytes takes reads of 65536 and 4464.
  for (std::size_t got = kReadChunk; got == kReadChunk;) {
    const std::size_t before = text.size();
    text.resize(before + kReadChunk);
    got = std::fread(text.data() + before, 1, kReadChunk, stream.get());
    text.resize(before + got);
    // Checked per chunk, so the text never exceeds the limit by more than one chunk, even if the
    // file grows while it is read. Exactly 16 MiB is still accepted.
    if (text.size() > kMaxPackageJsonBytes) {
      return Fail(Refused(file, fmt::format("is larger than {} MiB", kMaxPackageJsonBytes / (1024 * 1024))));
    }
  }
  if (std::ferror(stream.get()) != 0) {
    return Fail(Error::FromErrno("read " + file.string(), errno));
  }
  return text;
}

Result<Json> ParseBounded(const fs::path& file, const std::string& text) {
  Result<Json> document = text::json::ParseBounded(text, kMaxPackageJsonDepth);
  if (!document) {
    return Fail(Refused(file, document.error().Text()));
  }
  return document;
}

Result<Json> readPackageJson(const fs::path& projectDirectory) {
  Result<std::string> text = readPackageJsonText(projectDirectory);
  if (!text) {
    return Fail(text.error());
  }
  return ParseBounded(projectDirectory / kFileName, *text);
}

// A top-level member that is text; anything else counts as absent.
std::optional<std::string> TextMember(const Json& document, const std::string& key) {
  const Json* member = text::json::MemberAt(document, {key});
  if (member == nullptr || !member->is_string()) {
    return std::nullopt;
  }
  return member->get<std::string>();
}

struct TemplateIdentity {
  std::string name;  // empty when absent
  std::optional<std::string> version;

  // The view points into this object's `version` and must not outlive it.
  [[nodiscard]] std::optional<std::string_view> Version() const {
    return version ? std::optional<std::string_view>(*version) : std::nullopt;
  }
};

Result<TemplateIdentity> readTemplateIdentity(const fs::path& projectDirectory) {
  Result<Json> document = readPackageJson(projectDirectory);
  if (!document) {
    return Fail(document.error());
  }
  return TemplateIdentity{TextMember(*document, "templateName").value_or(""),
                          TextMember(*document, "templateVersion")};
}

Result<Json> readPackageJsonObject(const fs::path& projectDirectory) {
  Result<Json> document = readPackageJson(projectDirectory);
  if (document && !document->is_object()) {
    return Fail(Refused(projectDirectory / kFileName, "is not a JSON object"));
  }
  return document;
}

}  // namespace

Result<std::string> readPackageJsonText(const fs::path& projectDirectory) {
  const fs::path file = projectDirectory / kFileName;
  if (Status inside = CheckStaysInside(projectDirectory, file); !inside) {
    return Fail(inside.error());
  }
  return ReadBounded(file);
}

const Error KeyPathNotFoundError("Key path not found");

Result<bool> hasPackageJsonKey(const fs::path& projectDirectory, const KeyPath& keyPath) {
  Result<Json> document = readPackageJson(projectDirectory);
  if (!document) {
    return Fail(document.error());
  }
  if (text::json::MemberAt(*document, keyPath) == nullptr) {
    return Fail(KeyPathNotFoundError);
  }
  return true;
}

Result<std::string> getPackageJsonKeyString(const fs::path& projectDirectory, const KeyPath& keyPath) {
  Result<Json> document = readPackageJson(projectDirectory);
  if (!document) {
    return Fail(document.error());
  }
  const Json* member = text::json::MemberAt(*document, keyPath);
  if (member == nullptr) {
    return Fail(KeyPathNotFoundError);
  }
  return member->is_string() ? member->get<std::string>() : std::string();
}

Result<bool> templateNameMatches(const fs::path& projectDirectory, std::string_view name) {
  Result<Json> document = readPackageJson(projectDirectory);
  if (!document) {
    return Fail(document.error());
  }
  // An absent name is an empty optional, which differs from any text, even an empty `name`.
  return TextMember(*document, "templateName") == name;
}

Result<bool> templateMatchesVersion(const fs::path& projectDirectory, std::string_view range) {
  Result<TemplateIdentity> identity = readTemplateIdentity(projectDirectory);
  if (!identity) {
    return Fail(identity.error());
  }
  if (!identity->version) {
    return false;
  }
  return versions::versionWithinRange(*identity->version, range);
}

Result<bool> isLegacyTemplate(const fs::path& projectDirectory) {
  Result<TemplateIdentity> identity = readTemplateIdentity(projectDirectory);
  if (!identity) {
    return Fail(identity.error());
  }
  return versions::isLegacyTemplate(identity->name, identity->Version());
}

Result<bool> isModernTemplate(const fs::path& projectDirectory) {
  Result<TemplateIdentity> identity = readTemplateIdentity(projectDirectory);
  if (!identity) {
    return Fail(identity.error());
  }
  return versions::isModernTemplate(identity->name, identity->Version());
}

Result<TemplateGeneration> templateGeneration(const fs::path& projectDirectory) {
  // Both questions are asked before either answer is used, so an error of the second counts even
  // when the first says yes. Each reads the file on its own. "electron" 13.1.0 is not modern but
  // legacy, hence Legacy; at 20.0.2 it is modern, hence Current.
  const Result<bool> modern = isModernTemplate(projectDirectory);
  if (!modern) {
    return Fail(modern.error());
  }
  const Result<bool> legacy = isLegacyTemplate(projectDirectory);
  if (!legacy) {
    return Fail(legacy.error());
  }
  if (*modern) {
    return TemplateGeneration::Current;
  }
  return *legacy ? TemplateGeneration::Legacy : TemplateGeneration::Oldest;
}

Status requireVantileProject(const fs::path& projectDirectory) {
  // value_or(false) folds an unreadable file and an absent key into the one error.
  if (!hasPackageJsonKey(projectDirectory, {"vantile"}).value_or(false)) {
    return Fail(core::NotVantileProjectFolderError);
  }
  return {};
}

Result<TemplateInformation> getTemplateInformation(const fs::path& projectDirectory) {
  Result<Json> document = readPackageJsonObject(projectDirectory);
  if (!document) {
    return Fail(document.error());
  }
  // One parse serves all four members, so they come from the same state of the file.
  const auto text = [&document](const std::string& key) { return TextMember(*document, key).value_or(""); };
  return TemplateInformation{text("templateName"), text("templateVersion"), text("templateChannel"),
                             text("userID")};
}

Result<std::string> getProductName(const fs::path& projectDirectory) {
  Result<Json> document = readPackageJsonObject(projectDirectory);
  if (!document) {
    return Fail(document.error());
  }
  return TextMember(*document, "productName").value_or("");
}

}  // namespace velm::project

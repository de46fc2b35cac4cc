/*
 * Unpacks a template archive into a project directory in one pass over its entries. The outer
 * function gathers the run's inputs (token claims, settings, registry address and two callbacks)
 * into one TemplateExtraction, and the walk then hands each entry to a TemplateWriter, which
 * skips, renders, rewrites or copies it by its path below the template prefix. The writer keeps no
 * state between entries, and an error from any step goes back through the walk to the caller.
 */
#include "project/template_extraction.hpp"

#include <cstdint>
#include <utility>

#include "account/account.hpp"
#include "archives/files.hpp"
#include "archives/walk.hpp"
#include "config/store.hpp"
#include "core/app.hpp"
#include "net/registry.hpp"
#include "platform/files.hpp"
#include "project/json_writer.hpp"
#include "project/text_template.hpp"
#include "text/json.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCommitChannel = "commit";
constexpr std::filesystem::perms kProjectFileMode = static_cast<fs::perms>(0644);
constexpr mode_t kPackageJsonMode = 0644;
// Masks an entry's mode to the read, write and execute bits: 04755 becomes 0755, and set-group-ID
// and sticky bits are dropped the same way.
constexpr std::uint32_t kPermissionBits = 0777;

// Entries a template carries for the registry's own use.
bool IsNeverWritten(std::string_view relative) {
  return relative == "electron.bin" || relative == "resources.bin";
}

// Holds the extraction by reference, so the TemplateExtraction must outlive the writer; the
// project directory is its own copy.
class TemplateWriter {
 public:
  TemplateWriter(fs::path projectDirectory, const TemplateExtraction& extraction)
      : projectDirectory_(std::move(projectDirectory)), extraction_(extraction) {}

  Status Visit(archives::Entry& entry) const {
    const archives::Header& header = entry.header();
    if (!header.name.starts_with(kTemplateFilesPrefix)) {
      return {};
    }
    const std::string_view relative = std::string_view(header.name).substr(kTemplateFilesPrefix.size());
    if (IsNeverWritten(relative) || header.type == archives::EntryType::Directory) {
      return {};
    }
    if (relative == "yarn.lock" && extraction_.project.channel == kCommitChannel) {
      return {};
    }
    // Folders and skipped names have returned by now, so what fails here is a link or special file
    // that would otherwise be written.
    if (header.type != archives::EntryType::Regular) {
      return Fail("a template holds only files and folders");
    }
    Result<std::string_view> contents = entry.Contents();
    if (!contents) {
      return Fail(contents.error());
    }
    // These comparisons take the whole relative path, so a nested "sub/package.json" or
    // "sub/.npmrc" matches none of them and is copied unchanged.
    if (relative == kNpmrcFile.relative) {
      return WriteRendered(kNpmrcFile, *contents);
    }
    if (relative == kYarnrcFile.relative) {
      return WriteRendered(kYarnrcFile, *contents);
    }
    if (relative == "package.json") {
      return WritePackageJson(*contents);
    }
    return archives::WriteFileInFolder(projectDirectory_, relative, *contents,
                                       static_cast<fs::perms>(header.mode & kPermissionBits));
  }

 private:
  // The entry's own mode is ignored here; rendered settings get 0644 whatever the archive says.
  Status WriteRendered(const RegistrySettingsFile& file, std::string_view text) const {
    Result<std::string> rendered = RenderRegistrySettings(file, text, extraction_.registry);
    if (!rendered) {
      return Fail(rendered.error());
    }
    return archives::WriteFileInFolder(projectDirectory_, file.relative, *rendered, kProjectFileMode);
  }

  Status WritePackageJson(std::string_view text) const {
    Result<nlohmann::json> document = text::json::ParseBounded(text, kMaxJsonDepth);
    if (!document) {
      return Fail(Error::Wrap("the template's package.json " + document.error().Text(), document.error()));
    }
    // The parsed document is moved into the rewrite, so only `rewritten` may be used from here on.
    Result<nlohmann::json> rewritten =
        RewriteTemplatePackageJson(std::move(*document), extraction_.project, extraction_.claims,
                                   extraction_.newestCommitVersion, extraction_.printLine);
    if (!rewritten) {
      return Fail(rewritten.error());
    }
    Result<std::string> bytes = JSONMarshal(*rewritten);
    if (!bytes) {
      return Fail(bytes.error());
    }
    return platform::ReplaceFile(projectDirectory_ / "package.json", *bytes, kPackageJsonMode);
  }

  const fs::path projectDirectory_;
  const TemplateExtraction& extraction_;
};

// Passed as the newestCommitVersion callback, it waits for one registry lookup per call and keeps
// no result between calls.
Result<std::string> newestOnCommitChannel(const std::string& packageName) {
  Result<net::RegistryPackageEntry> entry =
      net::getLatestOverChannel(packageName, std::string(kCommitChannel)).Await();
  if (!entry) {
    return Fail(entry.error());
  }
  return std::move(entry->version);
}

}  // namespace

Status ExtractTemplate(const fs::path& archive, const fs::path& projectDirectory,
                       const TemplateExtraction& extraction) {
  const TemplateWriter writer(projectDirectory, extraction);
  return archives::WalkArchiveFile(archive,
                                   [&writer](archives::Entry& entry) { return writer.Visit(entry); });
}

Status unArchiveTemplate(const fs::path& archive, const fs::path& projectDirectory,
                         const std::string& productName, const std::string& templateName,
                         const std::shared_ptr<term::renderer::Renderer>& renderer,
                         const std::string& templateVersion, const std::string& channel) {
  config::Store& config = core::App::Current().Config();
  // A token that does not parse ends the run here, before anything is written to the project
  // directory.
  Result<nlohmann::json> claims = account::parseToken(config.GetString(config::kToken));
  if (!claims) {
    return Fail(claims.error());
  }
  // The printLine lambda copies the shared_ptr, so the renderer lives at least as long as this
  // object.
  const TemplateExtraction extraction{
      .project =
          {
              .productName = productName,
              .email = config.GetString(config::kEmail),
              .templateName = templateName,
              .templateVersion = templateVersion,
              .channel = channel,
          },
      .claims = std::move(*claims),
      .registry = net::GetRegistryURL(),
      .newestCommitVersion = newestOnCommitChannel,
      .printLine = [renderer](const std::string& line) { renderer->Write(line); },
  };
  return ExtractTemplate(archive, projectDirectory, extraction);
}

}  // namespace velm::project

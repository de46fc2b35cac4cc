#include <fmt/format.h>
#include <fmt/printf.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "checks/checks.hpp"
#include "commands/command.hpp"
#include "commands/opening.hpp"
#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/frame.hpp"
#include "core/logger.hpp"
#include "core/printable.hpp"
#include "core/settings.hpp"
#include "net/download_cache.hpp"
#include "net/registry.hpp"
#include "project/bulk_cache.hpp"
#include "project/dependencies.hpp"
#include "project/directories.hpp"
#include "project/downloads.hpp"
#include "project/electron.hpp"
#include "project/product_name.hpp"
#include "project/template_extraction.hpp"
#include "term/prompt.hpp"
#include "term/renderer.hpp"
#include "term/tasks.hpp"
#include "versions/rules.hpp"

namespace velm::commands {
namespace {

namespace fs = std::filesystem;
using term::renderer::Colour;
using term::renderer::Renderer;
using term::renderer::Spinner;
using term::renderer::Text;

constexpr const char* kTemplatePackagePrefix = "@vantile/template-";
// Electron templates before this version get their runtime from the registry.
constexpr const char* kRegistryElectronRange = "<20.0.2";

struct InitOptions {
  std::string templateName = "electron";
  std::string version;
  std::string productName;
};

// The template asked for: "name@version" in --template names both (also with
// nothing after the "@"), else --version is the version. No version: the
// newest on the channel.
struct TemplateSelection {
  std::string name;
  std::string version;
};

TemplateSelection selectTemplate(const InitOptions& options) {
  const std::size_t at = options.templateName.rfind('@');
  if (at == std::string::npos) {
    return {options.templateName, options.version};
  }
  return {options.templateName.substr(0, at), options.templateName.substr(at + 1)};
}

void Breadcrumb(const char* category, const std::string& message) {
  core::App::Current().Hub()->AddBreadcrumb(
      {.category = category, .message = message, .level = crash::Level::Info});
}

// The product name from --product-name as given, else asked for until the
// answer passes validateProductName.
Result<std::string> requestDetails(const InitOptions& options) {
  if (!options.productName.empty()) {
    return options.productName;
  }
  core::Logger::Println(
      "Please enter the name of your product below, this will be used for the title bar and other general "
      "naming.");
  Result<std::string> answer = term::prompt::AskText({
      .message = "Product Name:",
      .defaultValue = "",
      .validate = project::validateProductName,
  });
  if (!answer) {
    return Fail(
        term::prompt::WhenInputEnded(answer.error(), "the product name", "Give it with --product-name."));
  }
  return answer;
}

// Everything that can start before the product name is known: the template
// lookup, then the template download and both bulk caches, each as soon as
// what it needs is there.
struct BackgroundWork {
  Promise<net::RegistryPackageEntry> lookup;
  Promise<net::SoonToBeDownloadedFile> templateStart;
  project::BulkCacheDownloads caches;
};

Promise<net::RegistryPackageEntry> lookUpTemplate(const TemplateSelection& selection,
                                                  const std::string& channel) {
  const std::string package = kTemplatePackagePrefix + selection.name;
  if (!selection.version.empty()) {
    Breadcrumb("init", fmt::format("Initing template {} at version {}", selection.name, selection.version));
    return net::getPackageMatchingVersion(package, selection.version);
  }
  Breadcrumb("init", fmt::format("Initing latest template {} on channel {}", selection.name, channel));
  return net::getLatestOverChannel(package, channel);
}

Promise<net::SoonToBeDownloadedFile> startDownload(const net::ProductionResourceWithIntegrity& resource) {
  return net::grabFileWithIntegrityCheckPromiseOnStart(resource.Url, resource.Integrity);
}

BackgroundWork startBackgroundWork(const TemplateSelection& selection, const std::string& channel) {
  Promise<net::RegistryPackageEntry> lookup = lookUpTemplate(selection, channel);
  const std::string name = selection.name;
  auto commonLookup = ThenCollapse(lookup, [name](const net::RegistryPackageEntry& entry) {
    Breadcrumb("init",
               fmt::format("Found tarball of template at version {} ({})", entry.version, entry.tarballUrl));
    return net::getUrlAndIntegrityForResourcePromise(project::commonYarnCacheResource(name, entry.version));
  });
  auto commonStart = ThenCollapse(commonLookup, [](const net::ProductionResourceWithIntegrity& resource) {
    Breadcrumb("init", fmt::format("Found a bulk cache entry ({})", resource.Url));
    return startDownload(resource);
  });
  auto platformLookup = ThenCollapse(lookup, [name](const net::RegistryPackageEntry& entry) {
    return project::grabPlatformYarnCacheUrlAndIntegrityPromise(name, entry.version);
  });
  auto platformStart = ThenCollapse(platformLookup, startDownload);
  auto templateStart = ThenCollapse(lookup, [](const net::RegistryPackageEntry& entry) {
    return net::grabFileWithIntegrityCheckPromiseOnStart(entry.tarballUrl, entry.integrity);
  });
  return {
      .lookup = std::move(lookup),
      .templateStart = std::move(templateStart),
      .caches = {std::move(commonLookup), std::move(commonStart), std::move(platformLookup),
                 std::move(platformStart)},
  };
}

// This velm may work on the template; otherwise the notice, and an error so
// that no project is made and the run fails.
Status checkVelmAllowed(const TemplateSelection& selection, const net::RegistryPackageEntry& entry,
                        Renderer& renderer) {
  Breadcrumb("init", "Validating template within version range: " + entry.allowedVelmVersionRange);
  const Result<bool> allowed = versions::velmWithinRange(entry.allowedVelmVersionRange);
  if (!allowed) {
    return Fail(allowed.error());
  }
  if (*allowed) {
    return {};
  }
  // The notice is made of plain lines, which must not mix with a live area.
  static_cast<void>(renderer.Stop());
  if (Status shown =
          checks::printUpdateVelmForTemplate(selection.name, entry.version, entry.allowedVelmVersionRange);
      !shown) {
    return shown;
  }
  return Fail(checks::VelmOutsideTemplateRange);
}

struct NewProject {
  fs::path directory{};
  bool directoryGiven = false;
  std::string productName{};
  TemplateSelection selection{};
  std::string version{};  // resolved
};

// Also settles the project's version, once the lookup has answered.
Status downloadAndExtractTemplate(NewProject& project, const std::string& channel, BackgroundWork& work,
                                  const std::shared_ptr<Renderer>& renderer) {
  const std::string& name = project.selection.name;
  const auto grabbing = Spinner::NewSpinner(
      project.selection.version.empty()
          ? fmt::format(" Grabbing Latest Template \"{}\" from channel {}...", name, channel)
          : fmt::format(" Grabbing Template \"{}\" at version {}...", name, project.selection.version),
      "");
  renderer->AddComponent(grabbing);
  const std::shared_ptr<core::UsageEvent> event =
      core::App::Current().Session()->AddEvent("grabbing-template");
  event->SetMetadata("templateName", name);
  event->SetMetadata("channel", channel);

  const Result<net::RegistryPackageEntry> entry = work.lookup.Await();
  if (!entry) {
    return Fail(entry.error());
  }
  project.version = entry->version;
  event->SetMetadata("version", entry->version);
  if (Status allowed = checkVelmAllowed(project.selection, *entry, *renderer); !allowed) {
    return allowed;
  }
  const Result<net::SoonToBeDownloadedFile> download = work.templateStart.Await();
  if (!download) {
    return Fail(download.error());
  }
  grabbing->Finish();
  renderer->RemoveComponent(grabbing);
  const auto downloading =
      Text::NewText(fmt::format(" Downloading template version \"{}\"...", core::Printable(entry->version)));
  renderer->AddComponent(downloading);
  const Status downloaded = project::waitForDownload(*renderer, *download);
  Breadcrumb("init", "Downloaded template");
  renderer->RemoveComponent(downloading);
  if (!downloaded) {
    return downloaded;
  }
  event->SetMetadata("cached", download->Cached);
  event->SetDuration();

  const auto extracting = Spinner::NewSpinner(
      fmt::format(" Extracting template version \"{}\"...", core::Printable(entry->version)), "");
  renderer->AddComponent(extracting);
  Breadcrumb("init", "Started template extraction");
  if (Status extracted =
          project::unArchiveTemplate(download->SavePath, project.directory, project.productName, name,
                                     renderer, project.version, channel);
      !extracted) {
    return extracted;
  }
  extracting->Finish();
  renderer->RemoveComponent(extracting);
  Breadcrumb("init", "Extracted template");
  return {};
}

Status installProject(const NewProject& project) {
  if (Status installed = project::installDependencies(project.directory); !installed) {
    return installed;
  }
  if (project.selection.name != versions::kElectronTemplateName) {
    return {};
  }
  const Result<bool> needsElectron = versions::versionWithinRange(project.version, kRegistryElectronRange);
  if (!needsElectron) {
    return Fail(needsElectron.error());
  }
  if (*needsElectron) {
    if (Status electron = project::installElectron(project.directory); !electron) {
      return electron;
    }
    project::pnpIfySDK(project.directory);
  }
  return {};
}

void printNextSteps(const NewProject& project) {
  core::Logger::Println();
  core::Logger::Printf("  %s has been successfully setup from the %s template, version %s.\n",
                       term::Paint(core::Printable(project.productName), Colour::Cyan),
                       core::Printable(project.selection.name), core::Printable(project.version));
  if (project.directoryGiven) {
    core::Logger::Println("  To run, invoke \"velm start\" from ", project.directory.string());
  } else {
    core::Logger::Println("  To run, invoke \"velm start\" from this directory.");
  }
  core::Logger::Println("  Additional instructions are available at " + core::settings::DocsUrl());
  core::Logger::Println();
}

Status initProject(const fs::path& directory, bool directoryGiven, const InitOptions& options) {
  const std::string channel = core::App::Current().Config().GetString(core::config::kChannel);
  NewProject project{
      .directory = directory, .directoryGiven = directoryGiven, .selection = selectTemplate(options)};
  BackgroundWork work = startBackgroundWork(project.selection, channel);

  const std::shared_ptr<core::UsageEvent> details =
      core::App::Current().Session()->AddEvent("entered-package-details");
  Result<std::string> productName = requestDetails(options);
  details->SetDuration();
  if (!productName) {
    return Fail(productName.error());
  }
  project.productName = std::move(*productName);

  const std::shared_ptr<Renderer> renderer = Renderer::New();
  if (Status started = renderer->Start(); !started) {
    return started;
  }
  const term::renderer::RendererStopper stopper(renderer);
  if (Status made = downloadAndExtractTemplate(project, channel, work, renderer); !made) {
    return made;
  }
  const Status cached = project::getBulkCache(work.caches, *renderer, project.directory);
  if (Status stopped = renderer->Stop(); !stopped) {
    return stopped;
  }
  if (!cached) {
    core::App::Current().Hub()->CaptureException(cached.error());
    term::printWarningTask("Skipping bulk cache download");
  }
  if (Status installed = installProject(project); !installed) {
    return installed;
  }
  printNextSteps(project);
  return {};
}

void Init(const Invocation& invocation, const InitOptions& options) {
  core::App& app = invocation.app;
  if (!takeOpeningSteps(invocation, {.login = true, .online = true, .startupChecks = true})) {
    return;
  }
  const fs::path& directory = app.WorkingDirectory();
  if (Status empty = project::ValidateEmptyDirectory(directory); !empty) {
    core::PrintUnrecoverableErrAndSendToSentry(empty.error());
    return;
  }
  if (Status made = initProject(directory, !invocation.args.empty(), options); !made) {
    if (made.error().Is(checks::VelmOutsideTemplateRange)) {
      app.HasEncounteredUnrecoverableError = true;
      return;
    }
    core::Logger::Println("Could not init project.");
    core::PrintUnrecoverableErrAndSendToSentry(made.error());
  }
}

}  // namespace

CommandSpec InitCommand() {
  auto options = std::make_shared<InitOptions>();
  return {
      .use = "init [working directory]",
      .shortText = "Create a new project from the latest template",
      .createsItsProject = true,
      .options =
          {
              {"-t,--template", "The template name", &options->templateName},
              {"-v,--version", "The template version", &options->version},
              {"-n,--product-name", "The human readable name of the product itself", &options->productName},
          },
      .run = [options](const Invocation& invocation) { Init(invocation, *options); },
  };
}

}  // namespace velm::commands

/*
 * Makes a new project from a template. The registry lookup and the downloads that depend on it are
 * started first, as chained promises, so they can proceed while the product name is being asked
 * for. Their results are then awaited in a fixed order: the version check, the template archive,
 * its extraction, the bulk caches, and last the package installation. One project record travels
 * through these steps and is filled in on the way; its resolved version exists only once the
 * lookup has been awaited. A failed step ends the run with its error, except the bulk caches,
 * which cost a warning.
 */
#include "project/init.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <memory>
#include <optional>
#include <string>

#include "checks/velm_updates.hpp"
#include "config/store.hpp"
#include "core/app.hpp"
#include "core/logger.hpp"
#include "core/settings.hpp"
#include "net/download_cache.hpp"
#include "net/registry.hpp"
#include "project/bulk_cache.hpp"
#include "project/dependencies.hpp"
#include "project/downloads.hpp"
#include "project/electron.hpp"
#include "project/product_name.hpp"
#include "project/template_extraction.hpp"
#include "project/template_selection.hpp"
#include "term/prompt.hpp"
#include "term/renderer.hpp"
#include "term/tasks.hpp"
#include "text/printable.hpp"
#include "versions/rules.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;
using term::renderer::Colour;
using term::renderer::Renderer;
using term::renderer::Spinner;
using term::renderer::Text;

// Electron templates before this version get their runtime from the registry.
constexpr const char* kRegistryElectronRange = "<20.0.2";

void Breadcrumb(const char* category, const std::string& message) {
  core::App::Current().Hub()->AddBreadcrumb(
      {.category = category, .message = message, .level = crash::Level::Info});
}

// The product name from --product-name as given, else asked for until the
// answer passes validateProductName.
Result<std::string> requestDetails(const InitRequest& request) {
  if (!request.productName.empty()) {
    return request.productName;
  }
  core::Logger::Println(
      "Please enter the name of your product below, this will be used for the title bar and other general "
      "naming.");
  Result<std::string> answer = term::prompt::AskText({
      .message = "Product Name:",
      .defaultValue = "",
      .validate = validateProductName,
  });
  // The prompt's error goes out together with the option that makes the prompt unnecessary, so a
  // run that cannot answer questions can be repeated with --product-name.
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
  BulkCacheDownloads caches;
};

Promise<net::RegistryPackageEntry> lookUpTemplate(const TemplateSelection& selection,
                                                  const std::string& channel) {
  // A requested version takes precedence over the channel, which decides the version only when
  // none was requested.
  if (!selection.requestedVersion.empty()) {
    Breadcrumb("init",
               fmt::format("Initing template {} at version {}", selection.name, selection.requestedVersion));
    return net::getPackageMatchingVersion(selection.PackageName(), selection.requestedVersion);
  }
  Breadcrumb("init", fmt::format("Initing latest template {} on channel {}", selection.name, channel));
  return net::getLatestOverChannel(selection.PackageName(), channel);
}

Promise<net::SoonToBeDownloadedFile> startDownload(const net::ProductionResourceWithIntegrity& resource) {
  return net::grabFileWithIntegrityCheckPromiseOnStart(resource.Url, resource.Integrity);
}

// Builds three chains on the one lookup: the common cache and the platform cache each need a
// second lookup before their download can start, while the template's address and integrity are
// already in the registry entry. Nothing is awaited here, so failures surface later, where the
// promises are consumed.
BackgroundWork startBackgroundWork(const TemplateSelection& selection, const std::string& channel) {
  Promise<net::RegistryPackageEntry> lookup = lookUpTemplate(selection, channel);
  // The callbacks capture this copy by value, so they hold no reference to the selection when they
  // run later.
  const std::string name = selection.name;
  auto commonLookup = ThenCollapse(lookup, [name](const net::RegistryPackageEntry& entry) {
    Breadcrumb("init",
               fmt::format("Found tarball of template at version {} ({})", entry.version, entry.tarballUrl));
    return net::getUrlAndIntegrityForResourcePromise(commonYarnCacheResource(name, entry.version));
  });
  auto commonStart = ThenCollapse(commonLookup, [](const net::ProductionResourceWithIntegrity& resource) {
    Breadcrumb("init", fmt::format("Found a bulk cache entry ({})", resource.Url));
    return startDownload(resource);
  });
  auto platformLookup = ThenCollapse(lookup, [name](const net::RegistryPackageEntry& entry) {
    return grabPlatformYarnCacheUrlAndIntegrityPromise(name, entry.version);
  });
  auto platformStart = ThenCollapse(platformLookup, startDownload);
  auto templateStart = ThenCollapse(lookup, [](const net::RegistryPackageEntry& entry) {
    return net::grabFileWithIntegrityCheckPromiseOnStart(entry.tarballUrl, entry.integrity);
  });
  // The moves come last because the chains above still read these promises: the lookup feeds three
  // of them, and each cache lookup feeds its own download.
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
  // A range that cannot be evaluated is kept apart from a version outside the range: it returns
  // its own error, without the notice.
  if (!allowed) {
    return Fail(allowed.error());
  }
  if (*allowed) {
    return {};
  }
  // The notice is made of plain lines, which must not mix with a live area.
  static_cast<void>(renderer.Stop());
  // When the notice itself cannot be shown, that error is returned in place of
  // VelmOutsideTemplateRange.
  if (Status shown =
          checks::printUpdateVelmForTemplate(selection.name, entry.version, entry.allowedVelmVersionRange);
      !shown) {
    return shown;
  }
  return Fail(checks::VelmOutsideTemplateRange);
}

// The project being made, as far as it is known.
struct ProjectBeingMade {
  fs::path directory{};
  bool directoryGiven = false;
  // Empty until the prompt is answered; extraction needs it, so the template cannot be unpacked
  // earlier.
  std::string productName{};
  TemplateSelection selection{};
  std::string version{};  // resolved
};

// Also settles the project's version, once the lookup has answered.
Status downloadAndExtractTemplate(ProjectBeingMade& project, const std::string& channel, BackgroundWork& work,
                                  const std::shared_ptr<Renderer>& renderer) {
  const std::string& name = project.selection.name;
  const auto grabbing = Spinner::NewSpinner(
      project.selection.requestedVersion.empty()
          ? fmt::format(" Grabbing Latest Template \"{}\" from channel {}...", name, channel)
          : fmt::format(" Grabbing Template \"{}\" at version {}...", name,
                        project.selection.requestedVersion),
      "");
  renderer->AddComponent(grabbing);
  const std::shared_ptr<core::UsageEvent> event =
      core::App::Current().Session()->AddEvent("grabbing-template");
  event->SetMetadata("templateName", name);
  event->SetMetadata("channel", channel);

  // The first wait of the run. The lookup was started before the prompt, so it may well have
  // finished by now.
  const Result<net::RegistryPackageEntry> entry = work.lookup.Await();
  if (!entry) {
    return Fail(entry.error());
  }
  // Stored as soon as it is known, because extraction, the Electron decision and the closing
  // message all use the resolved version, not the requested one, which may be empty.
  project.version = entry->version;
  event->SetMetadata("version", entry->version);
  // The check comes before anything is unpacked, so a refused template puts no files in the
  // project folder. Its download may already be running, since that depends on the lookup alone.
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
      Text::NewText(fmt::format(" Downloading template version \"{}\"...", text::Printable(entry->version)));
  renderer->AddComponent(downloading);
  // The status is held until the progress line has been removed, so the line is gone whether the
  // download succeeded or failed.
  const Status downloaded = waitForDownload(*renderer, *download);
  Breadcrumb("init", "Downloaded template");
  renderer->RemoveComponent(downloading);
  if (!downloaded) {
    return downloaded;
  }
  event->SetMetadata("cached", download->Cached);
  // Taken before extraction, so the event measures the lookup and the download and not the
  // unpacking.
  event->SetDuration();

  const auto extracting = Spinner::NewSpinner(
      fmt::format(" Extracting template version \"{}\"...", text::Printable(entry->version)), "");
  renderer->AddComponent(extracting);
  Breadcrumb("init", "Started template extraction");
  if (Status extracted = unArchiveTemplate(download->SavePath, project.directory, project.productName, name,
                                           renderer, project.version, channel);
      !extracted) {
    return extracted;
  }
  extracting->Finish();
  renderer->RemoveComponent(extracting);
  Breadcrumb("init", "Extracted template");
  return {};
}

// Installs the packages first, because installElectron fills the "dist" folder of an electron
// package that must already be there. Templates other than the Electron one are finished after
// that step.
Status installProject(const ProjectBeingMade& project) {
  if (Status installed = installDependencies(project.directory); !installed) {
    return installed;
  }
  if (project.selection.name != versions::kElectronTemplateName) {
    return {};
  }
  // The range is tested against the template's version, not Electron's own: template 20.0.1 lies
  // inside "<20.0.2" and gets its runtime from the registry, while 20.0.2 does not and is left as
  // the package installation made it.
  const Result<bool> needsElectron = versions::versionWithinRange(project.version, kRegistryElectronRange);
  if (!needsElectron) {
    return Fail(needsElectron.error());
  }
  if (*needsElectron) {
    if (Status electron = installElectron(project.directory); !electron) {
      return electron;
    }
    pnpIfySDK(project.directory);
  }
  return {};
}

void printNextSteps(const ProjectBeingMade& project) {
  core::Logger::Println();
  core::Logger::Printf("  %s has been successfully setup from the %s template, version %s.\n",
                       term::Paint(text::Printable(project.productName), Colour::Cyan),
                       text::Printable(project.selection.name), text::Printable(project.version));
  // The folder is named only when it was given on the command line; otherwise the project is in
  // the current directory and the command can be run right there.
  if (project.directoryGiven) {
    core::Logger::Println("  To run, invoke \"velm start\" from ", project.directory.string());
  } else {
    core::Logger::Println("  To run, invoke \"velm start\" from this directory.");
  }
  core::Logger::Println("  Additional instructions are available at " + core::settings::DocsUrl());
  core::Logger::Println();
}

}  // namespace

Status initProject(const InitRequest& request) {
  // Read once, so the lookup, the usage event and the extraction all work with the same channel.
  const std::string channel = core::App::Current().Config().GetString(config::kChannel);
  ProjectBeingMade project{.directory = request.directory,
                           .directoryGiven = request.directoryGiven,
                           .selection = selectTemplate(request.templateOption, request.versionOption)};
  // Must come before the prompt: the time spent typing the product name is what the downloads use.
  BackgroundWork work = startBackgroundWork(project.selection, channel);

  const std::shared_ptr<core::UsageEvent> details =
      core::App::Current().Session()->AddEvent("entered-package-details");
  Result<std::string> productName = requestDetails(request);
  // Set before the result is examined, so a prompt that failed gets a duration too.
  details->SetDuration();
  if (!productName) {
    return Fail(productName.error());
  }
  project.productName = std::move(*productName);

  // Created only after the prompt, which needs the terminal to itself before a live area is drawn.
  const std::shared_ptr<Renderer> renderer = Renderer::New();
  if (Status started = renderer->Start(); !started) {
    return started;
  }
  const term::renderer::RendererStopper stopper(renderer);
  if (Status made = downloadAndExtractTemplate(project, channel, work, renderer); !made) {
    return made;
  }
  // Runs after extraction, when the project folder has its template files. The status is kept
  // rather than acted on, because the renderer has to stop before a warning can be printed as a
  // plain line.
  const Status cached = getBulkCache(work.caches, *renderer, project.directory);
  if (Status stopped = renderer->Stop(); !stopped) {
    return stopped;
  }
  // The project can be completed without the bulk cache, so the error is reported to the hub and
  // the installation goes ahead.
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

}  // namespace velm::project

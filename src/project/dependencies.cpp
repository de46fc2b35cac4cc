#include "project/dependencies.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.hpp"
#include "core/devtools.hpp"
#include "core/errors.hpp"
#include "core/logger.hpp"
#include "core/run_guard.hpp"
#include "core/usage.hpp"
#include "platform/process.hpp"
#include "project/electron.hpp"
#include "project/package_json.hpp"
#include "term/tasks.hpp"
#include "text/printable.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotFound = "not found";

core::App& App() {
  return core::App::Current();
}

void Breadcrumb(const char* category, const std::string& message) {
  App().Hub()->AddBreadcrumb({.category = category, .message = message, .level = crash::Level::Info});
}

std::string Describe(const platform::ChildSpec& spec) {
  return fmt::format("{} {}", spec.program, fmt::join(spec.args, " "));
}

// A child's end as an error, named after its command line.
Status Succeeded(const platform::ChildSpec& spec, const Result<platform::ExitStatus>& ended) {
  if (!ended) {
    return Fail(ended.error());
  }
  if (ended->Success()) {
    return {};
  }
  // The command line may come from project files.
  return Fail(text::Printable(fmt::format("{}: {}", Describe(spec), platform::DescribeExit(*ended))));
}

platform::ChildSpec Yarn(const fs::path& projectDirectory, std::vector<std::string> args) {
  platform::ChildSpec spec;
  spec.program = core::devtools::kYarn;
  spec.args = std::move(args);
  spec.workingDirectory = projectDirectory;
  return spec;
}

// Like Yarn, but in a process group of its own with velm's environment
// given whole, as every long-lived child velm ends itself.
platform::ChildSpec DetachedYarn(const fs::path& projectDirectory, std::vector<std::string> args) {
  platform::ChildSpec spec = core::createCommand(core::devtools::kYarn, std::move(args));
  spec.workingDirectory = projectDirectory;
  spec.environment = platform::CurrentEnvironment();
  return spec;
}

// Succeeded, except that a failure while velm is being interrupted is the
// interrupt's: the run is left to the interrupt handling, so nothing the
// caller would go on to (the setup script, Electron, migrations, a closing
// "successfully set up") starts or is reported.
Status Outcome(const platform::ChildSpec& spec, const Result<platform::ExitStatus>& ended) {
  Status ran = Succeeded(spec, ended);
  if (!ran && core::beingInterrupted()) {
    core::awaitInterruptExit();
  }
  return ran;
}

// The console's own yarn: it gets Ctrl+C with velm.
Status installPackages(const fs::path& projectDirectory) {
  Breadcrumb("yarn", "Installing PnP dependencies");
  const platform::ChildSpec spec = Yarn(projectDirectory, {"install"});
  Result<platform::Child> child = platform::StartChild(spec);
  // yarn shares velm's Ctrl+C.
  Status installed = child ? Outcome(spec, child->Wait()) : Status(Fail(child.error()));
  if (!installed) {
    Breadcrumb("yarn", "Yarn install failed");
  }
  return installed;
}

Status runSetupScript(const fs::path& projectDirectory) {
  const Result<bool> hasSetup = hasPackageJsonKey(projectDirectory, {"scripts", "setup"});
  if (!hasSetup) {
    if (hasSetup.error().Is(KeyPathNotFoundError)) {
      return {};
    }
    core::Logger::Println("Failed to detect setup command");
    return Fail(hasSetup.error());
  }
  if (const Result<std::string> script = getPackageJsonKeyString(projectDirectory, {"scripts", "setup"})) {
    Breadcrumb("setup", fmt::format("Error while running script \"{}\"", *script));
  }
  const platform::ChildSpec spec = DetachedYarn(projectDirectory, {"run", "setup"});
  Result<platform::Child> child = platform::StartChild(spec);
  if (!child) {
    core::Logger::Println("Failed to run setup command");
    App().Hub()->CaptureException(child.error());
    return Fail(child.error());
  }
  App().ProcessesToCleanup.Add(child->Pid());
  const Result<platform::ExitStatus> ended = child->Wait();
  // Once reaped, the pid may go to another process an interrupt must not end.
  App().ProcessesToCleanup.Remove(child->Pid());
  Status ran = Outcome(spec, ended);
  if (!ran) {
    core::Logger::Println("Could not run setup scripts");
    return ran;
  }
  return {};
}

// What is wrong with a package folder the build tools named, if anything.
std::optional<std::string_view> WhyUnusable(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') {
    return "is not an absolute path";
  }
  if (text::Printable(folder) != folder) {
    return "holds control characters";
  }
  return std::nullopt;
}

}  // namespace

const Error UnusableLocationError("unusable package location");

Status installDependencies(const fs::path& projectDirectory) {
  const core::TimedUsageEvent event(App().Session()->AddEvent("yarn-install"));
  const Result<bool> modern = isModernTemplate(projectDirectory);
  if (!modern) {
    return Fail(modern.error());
  }
  if (Status installed = installPackages(projectDirectory); !installed) {
    return installed;
  }
  term::printSuccessfulTask("Installed dependencies");
  if (!*modern) {
    return {};
  }
  return runSetupScript(projectDirectory);
}

Status install(const fs::path& projectDirectory) {
  if (Status installed = installDependencies(projectDirectory); !installed) {
    return installed;
  }
  const Result<bool> modern = isModernTemplate(projectDirectory);
  if (!modern) {
    return Fail(modern.error());
  }
  if (*modern) {
    return {};
  }
  if (Status electron = installElectron(projectDirectory); !electron) {
    return electron;
  }
  pnpIfySDK(projectDirectory);
  return {};
}

void pnpIfySDK(const fs::path& projectDirectory) {
  platform::ChildSpec spec = DetachedYarn(projectDirectory, {"dlx", "@yarnpkg/sdks", "vscode"});
  spec.in = platform::Stdio::Null;
  spec.out = platform::Stdio::Null;
  if (Result<platform::Child> child = platform::StartChild(spec)) {
    static_cast<void>(child->Wait());
  }
  term::printSuccessfulTask(
      "Added Typescript VSCode integration. In VSCode choose 'Select TypeScript Version' and pick 'Use "
      "Workspace Version'.");
}

Result<fs::path> resolveNodePackageLocation(const fs::path& projectDirectory,
                                            const std::string& packageName) {
  platform::ChildSpec spec = Yarn(
      projectDirectory, {"run", "vantile-build-tools", "-s", "--", "resolve", packageName + "/package.json"});
  spec.in = platform::Stdio::Null;
  Result<platform::Captured> captured = platform::RunCaptured(spec);
  if (!captured) {
    return Fail(captured.error());
  }
  const std::string& out = captured->out;
  const std::string_view answer = std::string_view(out).substr(0, out.find_last_not_of("\r\n") + 1);
  if (answer == kNotFound) {
    return Fail(core::PackageNotFoundError(packageName));
  }
  if (Status ran = Succeeded(spec, captured->status); !ran) {
    return Fail(ran.error());
  }
  // The answer names the package's package.json; a line break after it goes with the file name.
  const std::size_t separator = out.rfind('/');
  const std::string folder = separator == std::string::npos ? std::string() : out.substr(0, separator);
  if (std::optional<std::string_view> unusable = WhyUnusable(folder)) {
    return Fail(Error::Wrap(fmt::format("the build tools gave no usable location for {}: \"{}\" {}",
                                        text::Printable(packageName), text::Printable(answer), *unusable),
                            UnusableLocationError));
  }
  return fs::path(folder);
}

}  // namespace velm::project

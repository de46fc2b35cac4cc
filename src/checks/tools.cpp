/*
 * Runs node and yarn with --version and compares what they print with the minimum versions.
 * getCommandVersion cleans the output, CheckTool turns it into a verdict, and the verdict becomes
 * either a coloured status string or the messages of runStartupChecks. The App holds the answers,
 * so askToolVersions can start both tools early and the later checks wait only for what is still
 * running.
 */
#include "checks/tools.hpp"

#include <fmt/format.h>

#include <future>
#include <string_view>

#include "core/app.hpp"
#include "core/devtools.hpp"
#include "core/errors.hpp"
#include "core/logger.hpp"
#include "core/settings.hpp"
#include "term/tasks.hpp"
#include "versions/rules.hpp"

namespace velm::checks {
namespace {

using term::Paint;
using term::renderer::Colour;

// Returns a part of the caller's text without copying, so that text must stay alive while the
// result is used.
std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Three outcomes: an error when the tool gives no usable version, tooOld when it is below
// `minimum`, and otherwise a pass. Yarn 1.15.2 against 1.16.0 is too old.
Result<ToolCheck> CheckTool(bool dropFirst, const std::string& program, const char* minimum) {
  Result<std::string> version = getCommandVersion(dropFirst, program);
  if (!version) {
    return Fail(version.error());
  }
  Result<bool> older = versions::isSemverVersionOlderThanNewer(*version, minimum);
  if (!older) {
    return Fail(older.error());
  }
  return ToolCheck{.version = std::move(*version), .tooOld = *older};
}

// Callers get text in every case; the reason behind an error is dropped in favour of "not found".
std::string StatusText(const Result<ToolCheck>& check, const char* minimum) {
  if (!check) {
    return Paint("not found", Colour::Red);
  }
  if (check->tooOld) {
    return Paint(check->version, Colour::Red) + " (" + Paint(minimum, Colour::Green) + " required)";
  }
  return Paint(check->version, Colour::Cyan);
}

std::string NotInstalledCorrectly(const std::string& tool) {
  return tool + " doesn't seem to be installed correctly. Please visit " + core::settings::InstallUrl() +
         " for instructions for correct installation.";
}

void PrintTooOld(const std::string& tool, const std::string& version, const char* minimum) {
  core::Logger::Println("Your " + tool + " version " + Paint(version, Colour::Red) +
                        " is too old. Vantile requires at least version " + Paint(minimum, Colour::Green));
}

// Prints the update advice and returns the error in one step, so it belongs after PrintTooOld.
Status BadDependency() {
  core::Logger::Println("Please visit " + core::settings::InstallUrl() + " for instructions for updating.");
  return Fail(core::BadDependencyError);
}

std::shared_future<Result<std::string>> VersionAnswer(const std::string& program) {
  return core::App::Current().ToolAnswer({.program = program, .args = {"--version"}});
}

}  // namespace

Result<std::string> getCommandVersion(bool dropFirst, const std::string& program) {
  // Keeps the shared state alive for `output`, which is only a reference into it.
  const std::shared_future<Result<std::string>> answer = VersionAnswer(program);
  const Result<std::string>& output = answer.get();
  if (!output) {
    return Fail(output.error());
  }
  // The character dropped is the first one printed, white space included:
  // node prints "v" first.
  std::string_view printed = *output;
  // Only one byte goes, whatever it is: "v12.1.0" gives "12.1.0", but yarn's "1.22.4" would become
  // ".22.4", which is why yarn is asked with dropFirst false.
  if (dropFirst && !printed.empty()) {
    printed.remove_prefix(1);
  }
  // Control characters stay: the session records what the tool said, and
  // only a version that reads as a strict semantic version is ever shown.
  std::string version(Trimmed(printed));
  // Output of nothing but white space ends here as an error, before any comparison is tried.
  if (version.empty()) {
    return Fail(program + " printed no version");
  }
  // No real version comes near this; anything longer is some other output,
  // and would only swell every usage session that records it.
  if (version.size() > kMaxToolVersionBytes) {
    return Fail(fmt::format("{} printed {} bytes, no version", program, version.size()));
  }
  return version;
}

void askToolVersions() {
  // The slowest first: yarn starts node and loads its own code.
  (void)VersionAnswer(core::devtools::kYarn);
  (void)VersionAnswer(core::devtools::kNode);
}

Result<ToolCheck> validateNodeUpToDate() {
  return CheckTool(true, core::devtools::kNode, kMinimumNode);
}

Result<ToolCheck> validateYarnUpToDate() {
  return CheckTool(false, core::devtools::kYarn, kMinimumYarn);
}

std::string validateNodeUpToDateString() {
  return StatusText(validateNodeUpToDate(), kMinimumNode);
}

std::string validateYarnUpToDateString() {
  return StatusText(validateYarnUpToDate(), kMinimumYarn);
}

// Stops at the first problem, with node ahead of yarn. Each path must stop the spinner exactly
// once before printing: the node branches do so themselves, while yarn's share the stop right
// after its check.
Status runStartupChecks() {
  const auto spinner = term::createSpinner();
  spinner->SetSuffix(" Running startup checks...");
  spinner->Start();
  const Result<ToolCheck> node = validateNodeUpToDate();
  if (!node) {
    spinner->Stop();
    term::printUnsuccessfulTask(NotInstalledCorrectly("Node"));
    return Fail(node.error());
  }
  if (node->tooOld) {
    spinner->Stop();
    PrintTooOld("Node", node->version, kMinimumNode);
    return BadDependency();
  }
  const Result<ToolCheck> yarn = validateYarnUpToDate();
  spinner->Stop();
  if (!yarn) {
    term::printUnsuccessfulTask(NotInstalledCorrectly("Yarn"));
    return Fail(yarn.error());
  }
  if (yarn->tooOld) {
    PrintTooOld("Yarn", yarn->version, kMinimumYarn);
    return BadDependency();
  }
  return {};
}

}  // namespace velm::checks

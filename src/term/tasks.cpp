/*
 * Prints the command layer's one-line status messages and prepares its spinner. The print
 * functions differ in glyph and colour and share PrintTask, which hands a finished line to the
 * logger. Paint asks the console about colour on every call.
 */
#include "term/tasks.hpp"

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "core/logger.hpp"
#include "term/console.hpp"
#include "term/renderer.hpp"

namespace velm::term {
namespace {

constexpr std::chrono::milliseconds kSpinnerDelay{200};
constexpr std::string_view kBullet = "\u2022";

bool OnCi() {
  const char* ci = std::getenv("CI");
  // Any non-empty value counts, even "0" or "false".
  return ci != nullptr && *ci != '\0';
}

void PrintTask(std::string_view glyph, renderer::Colour colour, const std::string& text) {
  // Only the glyph is coloured; the text goes out as given.
  core::Logger::Println(Paint(glyph, colour) + " " + text);
}

}  // namespace

std::string Paint(std::string_view text, renderer::Colour colour) {
  return StdoutConsole().Coloured() ? renderer::Colorize(text, colour) : std::string(text);
}

std::shared_ptr<spinner::Spinner> createSpinner() {
  auto spinner = spinner::Spinner::New(spinner::CharSets().at(9), kSpinnerDelay);
  // Must come before Color(), whose restart already draws the first frame to the current writer.
  if (OnCi()) {
    spinner->SetWriter(std::make_shared<term::DiscardSink>());
  }
  // "cyan" is a known name, so this cannot fail.
  static_cast<void>(spinner->Color({"cyan"}));
  return spinner;
}

void printSuccessfulTask(const std::string& text) {
  PrintTask("+", renderer::Colour::Green, text);
}
void printUnsuccessfulTask(const std::string& text) {
  PrintTask("x", renderer::Colour::Red, text);
}
void printWarningTask(const std::string& text) {
  PrintTask(kBullet, renderer::Colour::Yellow, text);
}
void printListTask(const std::string& text) {
  PrintTask(kBullet, renderer::Colour::Cyan, text);
}

}  // namespace velm::term

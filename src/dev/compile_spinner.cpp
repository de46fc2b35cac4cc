/*
 * Turns two compiling flags into the spinner's state and suffix, and pauses the spinner around
 * text that goes to the log.
 */
#include "dev/compile_spinner.hpp"

#include "core/logger.hpp"

namespace velm::dev {
namespace {

const char* SuffixFor(bool compilingRenderer, bool compilingTransport) {
  if (compilingRenderer && compilingTransport) {
    return " Compiling application and transport bundles...";
  }
  if (compilingRenderer) {
    return " Compiling application bundles...";
  }
  if (compilingTransport) {
    return " Compiling transport bundles...";
  }
  // Null tells commitSpinnerState that nothing is compiling, so the spinner stays stopped.
  return nullptr;
}

}  // namespace

bool commitSpinnerState(term::spinner::Spinner& spinner, bool compilingRenderer, bool compilingTransport) {
  // Stopping comes first in every case, so the suffix changes only while the spinner is at rest.
  spinner.Stop();
  const char* suffix = SuffixFor(compilingRenderer, compilingTransport);
  if (suffix == nullptr) {
    return false;
  }
  spinner.SetSuffix(suffix);
  spinner.Start();
  return true;
}

void printBetweenSpinner(term::spinner::Spinner& spinner, std::string_view text, bool isSpinning) {
  if (isSpinning) {
    spinner.Stop();
  }
  core::Logger::Print(text);
  if (isSpinning) {
    spinner.Start();
  }
}

}  // namespace velm::dev

#pragma once
// The spinner that stands for the bundles being compiled, and printing
// around it without tearing its line.
#include <string_view>

#include "term/spinner.hpp"

namespace velm::dev {

// Shows which bundles are compiling: the spinner runs with a suffix naming
// them, or stops when neither is. Returns whether it still spins.
bool commitSpinnerState(term::spinner::Spinner& spinner, bool compilingRenderer, bool compilingTransport);

// Prints `text` (whole lines, each ending in a line feed) through the
// program log in one write; when `isSpinning`, the spinner is stopped around
// it so that its frame never shares a line with the text.
void printBetweenSpinner(term::spinner::Spinner& spinner, std::string_view text, bool isSpinning);

}  // namespace velm::dev

#pragma once
// The command layer's spinner set-up and its one-line status prints.
#include <memory>
#include <string>
#include <string_view>

#include "term/renderer.hpp"
#include "term/spinner.hpp"

namespace velm::term {

// `text` in `colour`, then back to the default foreground: how the command
// layer colours a piece of a line. Plain when colour is off, as it is off a
// terminal.
std::string Paint(std::string_view text, renderer::Colour colour);

// A cyan "|/-\" spinner with 200 ms frames, already running (setting its
// colour starts it). On CI machines (CI set and not empty) it draws nowhere;
// off a terminal it leaves its line once, when it stops.
std::shared_ptr<spinner::Spinner> createSpinner();

// A coloured glyph, a space and the text, as one logger line.
void printSuccessfulTask(const std::string& text);
void printUnsuccessfulTask(const std::string& text);
void printWarningTask(const std::string& text);
void printListTask(const std::string& text);

}  // namespace velm::term

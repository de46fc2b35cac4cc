/*
 * One table goes through DecideColours, and both answers of the returned choice are checked:
 * colour for lines and colour for frames.
 */
#include "term/colour.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velm::term {
namespace {

TEST(Colour, OneChoiceFromNoColorTermAndTheTerminal) {
  struct Case {
    const char* noColor;
    const char* term;
    bool terminal;
    bool lines;
    bool frames;
  };
  // A null pointer means the variable is unset, which the empty string does not. Only the row
  // without a terminal makes the two answers differ; elsewhere they are both yes or both no.
  const std::vector<Case> cases = {
      {nullptr, "xterm-256color", true, true, true},
      {"", "xterm", true, false, false},  // present, even empty, turns colour off
      {"1", nullptr, true, false, false},
      {nullptr, "dumb", true, false, false},
      {nullptr, "xterm", false, true, false},  // lines in a file keep colour; frames do not
      {nullptr, nullptr, true, true, true},
  };
  for (const Case& c : cases) {
    const ColourChoice choice = DecideColours(c.noColor, c.term, c.terminal);
    EXPECT_EQ(choice.ForLines(), c.lines)
        << (c.noColor ? c.noColor : "(unset)") << " " << (c.term ? c.term : "(unset)") << " " << c.terminal;
    EXPECT_EQ(choice.ForFrames(), c.frames)
        << (c.noColor ? c.noColor : "(unset)") << " " << (c.term ? c.term : "(unset)") << " " << c.terminal;
  }
}

}  // namespace
}  // namespace velm::term

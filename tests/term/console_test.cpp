#include "term/console.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velm::term {
namespace {

TEST(Console, LiveOnlyOnATerminalAndColouredOnlyThereWhenWanted) {
  struct Case {
    const char* noColor;
    const char* term;
    bool terminal;
    bool live;
    bool coloured;
  };
  const std::vector<Case> cases = {
      {nullptr, "xterm-256color", true, true, true},
      {"", "xterm", true, true, false},  // present, even empty, turns colour off
      {"1", nullptr, true, true, false},
      {nullptr, "dumb", true, true, false},  // a dumb terminal still redraws, as before
      {nullptr, nullptr, true, true, true},
      {nullptr, "xterm-256color", false, false, false},  // a file or a pipe: neither
      {"1", "dumb", false, false, false},
  };
  for (const Case& c : cases) {
    const Console console = DecideConsole(c.noColor, c.term, c.terminal);
    EXPECT_EQ(console.Live(), c.live)
        << (c.noColor ? c.noColor : "(unset)") << " " << (c.term ? c.term : "(unset)") << " " << c.terminal;
    EXPECT_EQ(console.Coloured(), c.coloured)
        << (c.noColor ? c.noColor : "(unset)") << " " << (c.term ? c.term : "(unset)") << " " << c.terminal;
  }
}

}  // namespace
}  // namespace velm::term

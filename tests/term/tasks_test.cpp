/*
 * Prints task lines through the logger into a pipe and checks each line byte for byte, with the
 * glyph coloured only when the console is a terminal and colour is wanted.
 */
#include "term/tasks.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/logger.hpp"
#include "term/console.hpp"

namespace velm::term {
namespace {

// Reads what the logger printed through a pipe.
class TaskLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(fds_), 0);
    core::Logger::RedirectForTesting(fds_[1]);
    SetConsole({.terminal = true, .colourWanted = true});
  }
  // The logger goes back to standard output before the pipe closes, so it is not left with a
  // closed descriptor.
  void TearDown() override {
    SetConsole(before_);
    core::Logger::RedirectForTesting(STDOUT_FILENO);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Takes what one read returns, up to 4096 bytes; with nothing printed it blocks, because the
  // fixture keeps the write end open.
  std::string Printed() {
    std::string text(4096, '\0');
    const ssize_t got = ::read(fds_[0], text.data(), text.size());
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
  }

  int fds_[2] = {-1, -1};
  Console before_ = StdoutConsole();
};

TEST_F(TaskLineTest, EachKindIsAColouredGlyphASpaceAndTheText) {
  struct Case {
    void (*print)(const std::string&);
    std::string line;
  };
  // Code 39 resets just the foreground colour, and it comes before the blank, so the text keeps
  // the terminal's own colour.
  const std::vector<Case> cases = {
      {printSuccessfulTask, "\x1b[32m+\x1b[39m Project created\n"},
      {printUnsuccessfulTask, "\x1b[31mx\x1b[39m Project created\n"},
      {printWarningTask, "\x1b[33m\u2022\x1b[39m Project created\n"},
      {printListTask, "\x1b[36m\u2022\x1b[39m Project created\n"},
  };
  for (const Case& c : cases) {
    c.print("Project created");
    EXPECT_EQ(Printed(), c.line);
  }
}

TEST_F(TaskLineTest, WithoutColourOrOffATerminalTheGlyphIsPlain) {
  for (const Console console :
       {Console{.terminal = true, .colourWanted = false}, Console{.terminal = false, .colourWanted = true}}) {
    SetConsole(console);
    printSuccessfulTask("Project created");
    EXPECT_EQ(Printed(), "+ Project created\n") << console.terminal;
  }
}

}  // namespace
}  // namespace velm::term

/*
 * Holds two text helpers to exact bytes: one turns a process letter into a coloured label, the
 * other strips a message of escape sequences and outer white space. Both tests walk a table and
 * name the failing input.
 */
#include "dev/labels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/capture.hpp"

namespace velm::dev {
namespace {

TEST(PrettifyProcessString, ColouredLabelAndColonForKnownLettersOnly) {
  const velm::testing::ScopedConsole console(velm::testing::kColourTerminal);
  struct Case {
    char process;
    bool isError;
    std::string label;
  };
  // The error flag picks red (31) over cyan (36). An unknown letter, upper-case 'R' included,
  // gives a bare "Unknown" with neither colour nor colon.
  const std::vector<Case> cases = {
      {'m', false, "\x1b[36mWindow Manager\x1b[39m: "},
      {'r', false, "\x1b[36mApplication\x1b[39m: "},
      {'t', true, "\x1b[31mTransport Manager\x1b[39m: "},
      {'d', true, "\x1b[31mShared Bundle\x1b[39m: "},
      {'e', false, "\x1b[36mElectron\x1b[39m: "},
      {'x', false, "Unknown"},
      {'R', true, "Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prettifyProcessString(c.process, c.isError), c.label) << c.process << c.isError;
  }
}

TEST(CleanMessage, WithoutEscapeSequencesAndOuterWhiteSpace) {
  struct Case {
    std::string message;
    std::string clean;
  };
  // Blanks inside the colour codes are trimmed too. A title sequence ends at \x07 or \x1b\\;
  // without an end it swallows the rest of the text.
  const std::vector<Case> cases = {
      {"  plain\t", "plain"},
      {"\x1b[1;32mgreen\x1b[0m and \x1b[2Kcleared", "green and cleared"},
      {"\x1b]0;window title\x07text", "text"},
      {"\x1b]8;;http://127.0.0.1/\x1b\\link\x1b]8;;\x1b\\", "link"},
      {" \x1b[32m inner blanks \x1b[39m ", "inner blanks"},
      {"unterminated \x1b]0;title", "unterminated"},
      {"\x1b[31m", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    std::string storage;
    EXPECT_EQ(cleanMessage(c.message, storage), c.clean) << ::testing::PrintToString(c.message);
  }
}

}  // namespace
}  // namespace velm::dev

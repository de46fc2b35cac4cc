/*
 * Runs StripAnsi over a table of texts and compares what is left; a failure prints the text
 * escaped, since raw escapes would act on the terminal showing it.
 */
#include "term/sink.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velm::term {
namespace {

TEST(StripAnsi, RemovesControlSequencesOperatingSystemCommandsAndTwoByteEscapes) {
  struct Case {
    std::string text;
    std::string plain;
  };
  // An operating system command ends at BEL, at ESC backslash or where another escape begins;
  // without an end it takes the rest of the text.
  const std::vector<Case> cases = {
      {"no escapes", "no escapes"},
      {"\x1b[1;31mred\x1b[0m, \x1b[2Kcleared", "red, cleared"},
      {"\x1b]0;title\x07"
       "after bell",
       "after bell"},
      {"\x1b]8;;http://127.0.0.1/\x1b\\link\x1b]8;;\x1b\\ text", "link text"},
      {"\x1b]0;cut short by\x1b[1mbold", "bold"},
      {"keypad\x1b=mode", "keypadmode"},
      {"to the end \x1b]0;never ended", "to the end "},
      {"dangling\x1b", "dangling"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripAnsi(c.text), c.plain) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace velm::term

/*
 * Checks Printable with a table of texts: tabs and line feeds become blanks, other control
 * characters and malformed UTF-8 disappear, and the remaining text stays.
 */
#include "text/printable.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velm::text {
namespace {

TEST(PrintableTest, KeepsTextAndDropsWhatATerminalWouldObey) {
  struct Case {
    std::string text;
    std::string printable;
  };
  // Only the control bytes of a sequence go, so ]0;title stays as text. The length 8 keeps the
  // bytes behind the NUL.
  const std::vector<Case> cases = {
      {"plain text, ünïcode and \u2022", "plain text, ünïcode and \u2022"},
      {"\x1b]0;title\x07rest", "]0;titlerest"},
      {"tab\tline\nend", "tab line end"},
      {"c1\xc2\x9b"
       "2J",
       "c12J"},                                  // U+009B, the one-byte CSI
      {"bad\x9b\xff utf8\xe2\x82", "bad utf8"},  // malformed sequences
      {std::string("nul\0byte", 8), "nulbyte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::Printable(c.text), c.printable) << c.text;
  }
}

}  // namespace
}  // namespace velm::text

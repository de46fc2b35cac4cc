// Archive names shown in messages: what the archive's author cannot make a
// terminal do.
#include "archives/names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velm::archives {
namespace {

TEST(Printable, ReplacesControlCharactersAndCutsLongTextOnACharacterBoundary) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::string longName(300, 'a');
  const Case cases[] = {
      {"plain/name.txt", "plain/name.txt"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},        // UTF-8 stays
      {"a\x1b]0;title\x07z", "a]0;titlez"},  // C0 controls
      {"del\x7f", "del"},                    // DEL
      {"csi\xc2\x9b"
       "2J",
       "csi2J"},                                                                // C1 CSI in UTF-8
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},                                         // not a control
      {std::string(255, 'x') + "\xc3\xa9tail", std::string(255, 'x') + "..."},  // no half character
      {longName, std::string(256, 'a') + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Printable(c.text), c.shown);
  }
}

}  // namespace
}  // namespace velm::archives

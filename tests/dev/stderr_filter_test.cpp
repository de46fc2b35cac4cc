/*
 * Runs the stderr filter over whole inputs and compares the captured log with the exact text
 * expected. Lines come out labelled as errors, except that the notice of a broken Electron install
 * becomes a warning and hides up to 14 stack lines after it. Small builders make numbered stack
 * lines and their expected error form.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dev/filters.hpp"
#include "dev/line_reader.hpp"
#include "filter_fixture.hpp"
#include "term/capture.hpp"

namespace velm::dev {
namespace {

using testing::InputFile;
using testing::LogCapture;
using testing::SameText;

const std::string kElectronFailure =
    "Error: Electron failed to install correctly, please delete node_modules/electron and try installing "
    "again\n";
const std::string kWarning =
    "\x1b[33m\u2022\x1b[39m There was an error in the installation of Electron. Please run velm "
    "install-electron to re-install\n";
const std::string kError = "\x1b[31mError:\x1b[39m ";

std::string StackLines(int first, int count) {
  std::string lines;
  for (int line = first; line < first + count; ++line) {
    lines += "    at frame" + std::to_string(line) + " (node:internal)\n";
  }
  return lines;
}

// Each line must end in a line feed, since the search for it decides where the next line starts.
std::string AsErrors(const std::string& lines) {
  std::string errors;
  for (std::size_t start = 0; start < lines.size();) {
    const std::size_t end = lines.find('\n', start);
    errors += kError + lines.substr(start, end - start + 1);
    start = end + 1;
  }
  return errors;
}

std::string Filter(const std::string& input) {
  const LogCapture log;
  // The temporary file lives until the call returns, which keeps its descriptor open while the
  // filter reads to the end.
  startCmdStdErrFilter(InputFile(input).Fd());
  return log.Text();
}

TEST(StdErrFilter, LinesBecomeErrorsAndABrokenElectronHidesItsStackTrace) {
  const velm::testing::ScopedConsole console(velm::testing::kColourTerminal);
  struct Case {
    std::string name;
    std::string input;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"plain lines", "first\r\n\tsecond  \n\n",
       kError + "first\n" + kError + "\tsecond  \n" + kError + "\n"},
      {"20 stack lines: 14 left out, 6 printed", kElectronFailure + StackLines(1, 20),
       kWarning + AsErrors(StackLines(15, 6))},
      {"a normal line ends suppression", kElectronFailure + StackLines(1, 2) + "normal\n" + StackLines(3, 1),
       kWarning + AsErrors("normal\n" + StackLines(3, 1))},
      {"a new failure does not reset the count",
       kElectronFailure + StackLines(1, 10) + kElectronFailure + StackLines(11, 5),
       kWarning + kWarning + AsErrors(StackLines(15, 1))},
      {"stack lines without a failure are errors", StackLines(1, 2), AsErrors(StackLines(1, 2))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Filter(c.input), c.printed) << c.name;
  }
}

TEST(StdErrFilter, OffATerminalErrorLinesAreWithoutEscapeSequences) {
  const velm::testing::ScopedConsole console(velm::testing::kNoTerminal);
  // Off a terminal the message loses its own sequences as well, the title included.
  EXPECT_EQ(Filter("\x1b[31mfailed\x1b[0m: \x1b]0;title\x07see above\nplain\n"),
            "Error: failed: see above\nError: plain\n");
}

TEST(StdErrFilter, ALineTooLongToJudgePassesUnchangedAndReadingGoesOn) {
  const velm::testing::ScopedConsole console(velm::testing::kColourTerminal);
  // One byte over the limit makes the reader deliver pieces, which the filter prints without the
  // error label.
  const std::string tooLong(kMaxLineBytes + 1, 'e');
  EXPECT_TRUE(SameText(Filter(tooLong + "\nnext\n"), tooLong + "\n" + kError + "next\n"));
}

}  // namespace
}  // namespace velm::dev

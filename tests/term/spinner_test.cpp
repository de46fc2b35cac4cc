/*
 * Drives a spinner frame by frame into a captured sink and compares the exact bytes it writes.
 * Color and Start set it running, DrawFrame moves to the next frame, and Stop erases the line and
 * leaves the final message. Off a terminal the same calls draw nothing until Stop prints the text
 * as a plain line. The fixture swaps the shared console setting and restores it, while the
 * createSpinner test works on standard output with CI set to true and to nothing.
 */
#include "term/spinner.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "capture.hpp"
#include "term/console.hpp"
#include "term/tasks.hpp"

namespace velm::term::spinner {
namespace {

using namespace std::chrono_literals;
using velm::testing::CaptureSink;

TEST(CharSets, FortyNineSetsOfTwoToFiftyFiveFrames) {
  ASSERT_EQ(CharSets().size(), 49u);
  // With the size fixed at 49, finding keys 0 to 48 proves that the keys run without a gap.
  for (int key = 0; key < 49; ++key) {
    ASSERT_TRUE(CharSets().contains(key)) << key;
    EXPECT_GE(CharSets().at(key).size(), 2u) << key;
    EXPECT_LE(CharSets().at(key).size(), 55u) << key;
  }
}

TEST(CharSets, WellKnownSetsHoldTheirExactFrames) {
  using Frames = std::vector<std::string>;
  EXPECT_EQ(CharSets().at(0), (Frames{"←", "↖", "↑", "↗", "→", "↘", "↓", "↙"}));
  EXPECT_EQ(CharSets().at(9), (Frames{"|", "/", "-", "\\"}));
  EXPECT_EQ(CharSets().at(14), (Frames{"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"}));
  EXPECT_EQ(CharSets().at(37), (Frames{"🕐", "🕑", "🕒", "🕓", "🕔", "🕕", "🕖", "🕗", "🕘", "🕙", "🕚", "🕛"}));
  // Twelve hours with two frames each make 24: one o'clock and half past one come first, twelve
  // and half past twelve stand at 22 and 23.
  const Frames& halves = CharSets().at(38);
  ASSERT_EQ(halves.size(), 24u);
  EXPECT_EQ(halves[0], "🕐");
  EXPECT_EQ(halves[1], "🕜");
  EXPECT_EQ(halves[22], "🕛");
  EXPECT_EQ(halves[23], "🕧");
}

TEST(Colour, CodesNameBySgrNumber) {
  // Bright colours lie 60 above the plain ones and backgrounds 10 above foregrounds: fgHiBlack is
  // 30 + 60 = 90, bgHiWhite is 37 + 60 + 10 = 107.
  const std::vector<std::pair<std::string, int>> cases = {
      {"black", 30},     {"white", 37},  {"reset", 0},      {"crossedout", 9},
      {"fgHiBlack", 90}, {"bgCyan", 46}, {"bgHiWhite", 107}};
  for (const auto& [name, code] : cases) {
    ASSERT_TRUE(ColorCode(name).has_value()) << name;
    EXPECT_EQ(*ColorCode(name), code) << name;
  }
  // Names match by exact case: cyan is accepted in the tests below, Cyan is not.
  EXPECT_TRUE(ColorCode("Cyan").error().Is(ErrInvalidColor));
}

// A coloured terminal, output captured; every test drives frames by hand.
class SpinnerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetConsole(velm::testing::kColourTerminal); }
  void TearDown() override { SetConsole(before_); }

  // The one-hour interval leaves the frame task no time to draw during a test, so the captured
  // writes come from the test's own calls.
  std::shared_ptr<Spinner> Make() {
    return Spinner::New(CharSets().at(9), 1h, {[this](Spinner& spinner) { spinner.SetWriter(sink); }});
  }

  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();

 private:
  // Initialised when the fixture is built, before SetUp replaces the console, so it holds the
  // setting to put back.
  Console before_ = StdoutConsole();
};

TEST_F(SpinnerTest, EachFrameRewritesTheLineFromItsFirstColumn) {
  auto spinner = Make();
  ASSERT_TRUE(spinner->Color({"cyan"}));
  // Color also starts the spinner, which draws a frame; stopping it and clearing the sink leaves
  // just the frames drawn by hand below.
  spinner->Stop();
  sink->Clear();
  spinner->SetSuffix(" Checking dependencies");
  // The blanks cover the visible line and not its colour codes: 1 for the frame, 22 for the suffix
  // and 1 for the trailing blank make 24.
  const std::string erase = "\r" + std::string(24, ' ') + "\r";
  std::vector<std::string> expected;
  for (const char* frame : {"|", "/", "-", "\\"}) {
    EXPECT_EQ(spinner->DrawFrame(), 1h);
    if (!expected.empty()) {
      expected.push_back(erase);
    }
    expected.push_back("\r\x1b[36m" + std::string(frame) + "\x1b[0m Checking dependencies ");
  }
  EXPECT_EQ(sink->Writes(), expected);
}

TEST_F(SpinnerTest, APrefixStandsBeforeTheFrameUncoloured) {
  auto spinner = Make();
  ASSERT_TRUE(spinner->Color({"cyan"}));
  spinner->Stop();
  sink->Clear();
  spinner->SetPrefix("Velm ");
  spinner->SetSuffix(" working");
  spinner->DrawFrame();
  EXPECT_EQ(sink->Writes(), std::vector<std::string>{"\rVelm \x1b[36m|\x1b[0m working "});
}

TEST_F(SpinnerTest, ColorTakesCodesInOrderAndRefusesUnknownNames) {
  auto spinner = Make();
  ASSERT_TRUE(spinner->Color({"cyan", "bold"}));
  EXPECT_TRUE(spinner->Active());
  spinner->Stop();
  // A refused name neither starts the spinner nor replaces its codes, so 36;1 for cyan and bold
  // still applies.
  const Status refused = spinner->Color({"purple"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "invalid color");
  EXPECT_FALSE(spinner->Active());
  sink->Clear();
  spinner->DrawFrame();
  EXPECT_NE(sink->All().find("\x1b[36;1m"), std::string::npos) << sink->All();
}

TEST_F(SpinnerTest, StartAndStopAreIdempotentAndStopLeavesTheFinalMessage) {
  auto spinner = Make();
  spinner->SetFinalMSG("done\n");
  spinner->Start();
  spinner->Start();
  EXPECT_TRUE(spinner->Active());
  spinner->DrawFrame();
  spinner->Stop();
  const std::size_t writesAfterStop = sink->Writes().size();
  spinner->Stop();
  EXPECT_FALSE(spinner->Active());
  EXPECT_EQ(sink->Writes().size(), writesAfterStop);
  EXPECT_EQ(sink->Writes().back(), "done\n");
  // The last frame was erased before the final message.
  const std::vector<std::string> writes = sink->Writes();
  ASSERT_GE(writes.size(), 3u);
  // One column for the frame and one for the trailing blank.
  EXPECT_EQ(writes[writes.size() - 2], "\r  \r");
}

TEST_F(SpinnerTest, StartDrawsTheFirstFrameBeforeReturningAndEveryRunBeginsWithIt) {
  auto spinner = Make();
  spinner->Start();
  spinner->DrawFrame();
  spinner->Stop();
  spinner->Start();
  const std::string erase = "\r  \r";
  // The restart shows | again and not the frame after /; 37 is the colour used when none was
  // chosen.
  EXPECT_EQ(sink->Writes(), (std::vector<std::string>{"\r\x1b[37m|\x1b[0m ", erase, "\r\x1b[37m/\x1b[0m ",
                                                      erase, "\r\x1b[37m|\x1b[0m "}));
  spinner->Stop();
}

TEST_F(SpinnerTest, PlainFramesWhenColourIsOff) {
  SetConsole({.terminal = true, .colourWanted = false});
  auto spinner = Make();
  spinner->DrawFrame();
  EXPECT_EQ(sink->All(), "\r| ");
}

// Off a terminal: no frame, no erase, no colour; the line once per text.
TEST_F(SpinnerTest, OffATerminalEachTextIsLeftOnceWhenTheSpinnerStops) {
  SetConsole(velm::testing::kNoTerminal);
  auto spinner = Make();
  ASSERT_TRUE(spinner->Color({"cyan"}));
  spinner->SetSuffix(" Performing migrations for version 1.1.0...");
  spinner->SetFinalMSG("done\n");
  for (int frame = 0; frame < 5; ++frame) {
    spinner->DrawFrame();
  }
  EXPECT_TRUE(sink->Writes().empty()) << "nothing before the spinner stops";
  // A caller printing between frames stops and starts it around each line.
  for (int pause = 0; pause < 3; ++pause) {
    // The first Stop prints the 1.1.0 line and done; the next two find that text already printed
    // and print just done.
    spinner->Stop();
    spinner->Start();
    spinner->DrawFrame();
  }
  spinner->SetSuffix(" Performing migrations for version 1.2.0...");
  spinner->Stop();
  // The spinner is already stopped, so this call does not even print the final message.
  spinner->Stop();
  spinner->SetPrefix("    ");
  spinner->SetSuffix("");
  spinner->Start();
  spinner->Stop();  // a blank line is no line

  EXPECT_EQ(sink->All(),
            "Performing migrations for version 1.1.0...\ndone\ndone\ndone\n"
            "Performing migrations for version 1.2.0...\ndone\ndone\n");
  EXPECT_TRUE(velm::testing::IsTranscript(sink->All()));
}

// createSpinner draws on standard output, so CI's effect shows in a file. The
// frame drawn by hand makes the outcome independent of the frame task's timing.
TEST(CreateSpinner, RunsAtOnceAndDrawsNothingOnCi) {
  struct Case {
    const char* ci;
    Console console;
    std::string shown;
    bool whole;  // `shown` is all of it, not a part
  };
  // An empty CI counts as not being on CI. The third row looks for a part that starts at the
  // colour reset, so the glyph and the number of frames do not matter.
  const std::vector<Case> cases = {
      {"true", velm::testing::kColourTerminal, "", true},
      {"true", velm::testing::kNoTerminal, "", true},
      {"", velm::testing::kColourTerminal, "\x1b[0m Checking ", false},
      {"", velm::testing::kNoTerminal, "Checking\n", true},
  };
  for (const Case& c : cases) {
    ::setenv("CI", c.ci, 1);
    const velm::testing::ScopedConsole console(c.console);
    velm::testing::StdoutToFile redirect;
    auto spinner = createSpinner();
    EXPECT_TRUE(spinner->Active()) << c.ci;
    spinner->SetSuffix(" Checking");
    spinner->DrawFrame();
    spinner->Stop();
    EXPECT_FALSE(spinner->Active()) << c.ci;
    const std::string shown = redirect.Finish();
    if (c.whole) {
      EXPECT_EQ(shown, c.shown) << "CI=" << c.ci << " terminal " << c.console.terminal;
    } else {
      EXPECT_NE(shown.find(c.shown), std::string::npos) << ::testing::PrintToString(shown);
    }
  }
  ::unsetenv("CI");
}

}  // namespace
}  // namespace velm::term::spinner

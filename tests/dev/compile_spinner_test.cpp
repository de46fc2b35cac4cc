#include "dev/compile_spinner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "filter_fixture.hpp"
#include "term/capture.hpp"

namespace velm::dev {
namespace {

using namespace std::chrono_literals;

const std::string kTransportFrame = "\r| Compiling transport bundles... ";

// What blanks a frame's line.
std::string Erase(const std::string& frame) {
  return "\r" + std::string(frame.size() - 1, ' ') + "\r";
}

// Plain frames on a terminal into a capture; the frame task never draws
// within a test.
class CompileSpinnerTest : public ::testing::Test {
 protected:
  // Before the spinner, which asks at its making whether it draws frames.
  velm::testing::ScopedConsole console_{{.terminal = true, .colourWanted = false}};
  std::shared_ptr<velm::testing::CaptureSink> frames = std::make_shared<velm::testing::CaptureSink>();
  std::shared_ptr<term::spinner::Spinner> spinner =
      term::spinner::Spinner::New(term::spinner::CharSets().at(9), 1h,
                                  {[this](term::spinner::Spinner& created) { created.SetWriter(frames); }});
};

TEST_F(CompileSpinnerTest, TheSuffixNamesTheBundlesStillCompilingAndNoneStopsIt) {
  struct Case {
    bool renderer;
    bool transport;
    std::string lastWrite;
  };
  const std::vector<Case> cases = {
      {true, true, "\r| Compiling application and transport bundles... "},
      {true, false, "\r| Compiling application bundles... "},
      {false, true, kTransportFrame},
      {false, false, Erase(kTransportFrame)},
  };
  spinner->Start();
  for (const Case& c : cases) {
    EXPECT_EQ(commitSpinnerState(*spinner, c.renderer, c.transport), c.renderer || c.transport);
    EXPECT_EQ(spinner->Active(), c.renderer || c.transport);
    ASSERT_FALSE(frames->Writes().empty());
    EXPECT_EQ(frames->Writes().back(), c.lastWrite) << c.renderer << c.transport;
  }
}

TEST_F(CompileSpinnerTest, PrintingBetweenFramesClearsTheLineFirstAndDrawsItAgainAfter) {
  const testing::LogCapture log;
  commitSpinnerState(*spinner, false, true);
  frames->Clear();
  printBetweenSpinner(*spinner, "first\nsecond\n", true);
  EXPECT_EQ(frames->Writes(), (std::vector<std::string>{Erase(kTransportFrame), kTransportFrame}));
  EXPECT_TRUE(spinner->Active());

  frames->Clear();
  printBetweenSpinner(*spinner, "third\n", false);
  EXPECT_TRUE(frames->Writes().empty());
  EXPECT_EQ(log.Text(), "first\nsecond\nthird\n");
}

// Off a terminal the spinner and the lines printed around it make one
// transcript on standard output: each state of the compile once, no frame.
TEST(CompileSpinnerTranscript, EachCompileStateIsOneLineAmongThePrintedOnes) {
  const velm::testing::ScopedConsole console(velm::testing::kNoTerminal);
  velm::testing::StdoutToFile redirect;
  {
    auto spinner = term::spinner::Spinner::New(term::spinner::CharSets().at(9), 1h);
    spinner->Start();
    ASSERT_TRUE(commitSpinnerState(*spinner, true, true));
    printBetweenSpinner(*spinner, "first\n", true);
    spinner->DrawFrame();
    printBetweenSpinner(*spinner, "second\nthird\n", true);
    ASSERT_TRUE(commitSpinnerState(*spinner, false, true));
    printBetweenSpinner(*spinner, "fourth\n", true);
    ASSERT_FALSE(commitSpinnerState(*spinner, false, false));
    ASSERT_TRUE(commitSpinnerState(*spinner, true, false));  // a recompile
    ASSERT_FALSE(commitSpinnerState(*spinner, false, false));
  }
  const std::string transcript = redirect.Finish();
  EXPECT_EQ(transcript,
            "Compiling application and transport bundles...\nfirst\nsecond\nthird\n"
            "Compiling transport bundles...\nfourth\nCompiling application bundles...\n");
  EXPECT_TRUE(velm::testing::IsTranscript(transcript));
}

}  // namespace
}  // namespace velm::dev

#include "dev/compile_spinner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "filter_fixture.hpp"
#include "term/capture.hpp"
#include "term/colour.hpp"

namespace velm::dev {
namespace {

using namespace std::chrono_literals;

const std::string kTransportFrame = "\r| Compiling transport bundles... ";

// What blanks a frame's line.
std::string Erase(const std::string& frame) {
  return "\r" + std::string(frame.size() - 1, ' ') + "\r";
}

// Plain frames into a capture; the frame task never draws within a test.
class CompileSpinnerTest : public ::testing::Test {
 protected:
  void SetUp() override { term::SetColours({.wanted = false, .terminal = false}); }
  void TearDown() override { term::SetColours(before_); }

  std::shared_ptr<velm::testing::CaptureSink> frames = std::make_shared<velm::testing::CaptureSink>();
  std::shared_ptr<term::spinner::Spinner> spinner =
      term::spinner::Spinner::New(term::spinner::CharSets().at(9), 1h,
                                  {[this](term::spinner::Spinner& created) { created.SetWriter(frames); }});

 private:
  term::ColourChoice before_ = term::Colours();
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

}  // namespace
}  // namespace velm::dev

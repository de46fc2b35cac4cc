// What velm leaves where standard output is no terminal (a CI log, a pipe
// into tee): a transcript in which every line stands once, with nothing
// redrawn and no escape sequence; and on a terminal the same run still draws
// in place, in colour.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e/project_fixture.hpp"
#include "support/text.hpp"

namespace velm::testing {
namespace {

using ::testing::HasSubstr;

class Transcript : public ProjectFixture {
 protected:
  void SetUp() override {
    PublishSampleRegistry();
    // Slower than the renderer's 400 ms between frames: while velm waits,
    // a terminal sees its spinners turn.
    registry_.AnswerAfter(std::chrono::milliseconds(500));
  }
};

TEST_F(Transcript, InitThroughAPipeLeavesEachLineOnceWithoutRedrawsOrEscapes) {
  const RunResult result = Velm({"init", "my-app", "--product-name", "My App"});

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.out.find_first_of("\r\x1b"), std::string::npos) << ::testing::PrintToString(result.out);
  for (const char* line :
       {"Running startup checks...\n", "+  Grabbing Latest Template \"electron\" from channel latest...\n",
        " Downloading template version \"20.1.0\"...\n", "+  Extracting template version \"20.1.0\"...\n",
        " Downloading bulk cache...\n", "Extracting cache...\n", "+ Installed dependencies\n"}) {
    EXPECT_EQ(Occurrences(result.out, line), 1U) << line << result.out;
  }
  // The template and the two bulk caches: each bar leaves its line once,
  // when its transfer has ended, full.
  EXPECT_EQ(Occurrences(result.out, "B/s\n"), 3U) << result.out;
  EXPECT_EQ(Occurrences(result.out, " [====] "), 3U) << result.out;
}

TEST_F(Transcript, InitOnATerminalStillDrawsInPlaceAndInColour) {
  const std::unique_ptr<PtySession> velm =
      StartVelmInPty({"init", "my-app", "--product-name", "My App"}, env_);

  ASSERT_EQ(velm->Wait(), 0) << velm->Output();
  const std::string& out = velm->Output();
  EXPECT_THAT(out, HasSubstr("\r\x1b[36m|\x1b[0m ")) << "the start-up checks' spinner frame";
  EXPECT_THAT(out, HasSubstr("\x1b[36m|\x1b[39m  Grabbing Latest Template")) << "a renderer frame";
  EXPECT_THAT(out, HasSubstr("\x1b[1A\x1b[2K")) << "a frame erased before the next";
  EXPECT_THAT(out, HasSubstr("\x1b[32m+\x1b[39m Installed dependencies"));
}

TEST_F(Transcript, InfoKeepsItsColoursOnATerminalOnly) {
  const std::unique_ptr<PtySession> velm = StartVelmInPty({"info"}, env_);
  ASSERT_EQ(velm->Wait(), 0) << velm->Output();
  EXPECT_THAT(velm->Output(), HasSubstr(Green("Velm details") + "\r\n  Velm version: " + Cyan("1.0.0")));

  const RunResult piped = Velm({"info"});
  ASSERT_EQ(piped.exitCode, 0) << piped.out << piped.err;
  EXPECT_THAT(piped.out, HasSubstr("Velm details\n  Velm version: 1.0.0\n"));
  EXPECT_EQ(piped.out.find_first_of("\r\x1b"), std::string::npos) << ::testing::PrintToString(piped.out);
}

}  // namespace
}  // namespace velm::testing

/*
 * Checks a writer that redraws a block of terminal lines in place. Write collects text, Flush
 * erases the rows of the previous frame and sends the new one, and Stop draws what is pending and
 * then erases it. The size of an erase comes from the byte counts kept for the last frame and the
 * console width, so the tests compare line counts as well as the sink's writes. TermWidth and
 * TermHeight live outside the writer and are filled from its probe.
 */
#include "term/uilive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.hpp"

namespace velm::term::uilive {
namespace {

using velm::testing::CaptureSink;
using velm::testing::FixedSize;
using velm::testing::RecordingReporter;

std::string Rows(int count) {
  std::string erase;
  for (int row = 0; row < count; ++row) {
    erase += kClearRow;
  }
  return erase;
}

TEST(CountVisibleLines, CountsOnlyWhatTheTerminalShows) {
  struct Case {
    const char* name;
    std::string frame;
    int splitWidth;
    std::vector<int> lines;
  };
  // Escape sequences count nothing and other characters count by byte: the first row has 1 + 1 + 8
  // = 10. A width of 0 turns splitting off; with 80 the split comes once a line holds 81 bytes, so
  // the recorded count exceeds the width.
  const std::vector<Case> cases = {
      {"colour sequences are not counted", "\x1b[36m|\x1b[39m Fetching\n", 0, {10}},
      {"empty lines count zero", "\n\n", 0, {0, 0}},
      {"bytes after the last line feed are not recorded", "one\ntwo", 0, {3}},
      {"multi-byte characters count per byte", "\xe2\x80\xa2 a\n", 0, {5}},
      {"one byte past the width starts a new row", std::string(81, 'x') + "\n", 80, {81, 0}},
      {"a line as wide as the console stays whole", std::string(80, 'x') + "\n", 80, {80}},
      {"no width known: never split", std::string(200, 'x') + "\n", 0, {200}},
      {"a trailing escape byte is not counted", "ab\x1b\n", 0, {2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountVisibleLines(c.frame, c.splitWidth), c.lines) << c.name;
  }
}

class WriterTest : public ::testing::Test {
 protected:
  std::shared_ptr<Writer> Make(int width) {
    return Writer::New(sink, Options{.probe = FixedSize(width, 24), .reporter = reporter});
  }

  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
  std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
};

TEST_F(WriterTest, SecondFrameErasesEveryRowOfTheFirstInOneWrite) {
  auto writer = Make(80);
  writer->Write("one\ntwo\nthree\n");
  ASSERT_TRUE(writer->Flush());
  writer->Write("four\n");
  ASSERT_TRUE(writer->Flush());
  // The erase and the new frame arrive as separate writes, but the three rows are erased in one.
  EXPECT_EQ(sink->Writes(), (std::vector<std::string>{"one\ntwo\nthree\n", Rows(3), "four\n"}));
}

TEST_F(WriterTest, OverlongLineIsErasedAsTheRowsItWrappedInto) {
  auto writer = Make(80);
  writer->Write(std::string(81, 'x') + "\n");
  ASSERT_TRUE(writer->Flush());
  EXPECT_EQ(writer->LineCounts(), (std::map<int, int>{{0, 81}, {1, 0}}));
  writer->Write("next\n");
  ASSERT_TRUE(writer->Flush());
  // 81 bytes at width 80 take two rows and the empty remainder takes none, so two rows are erased.
  EXPECT_EQ(sink->Writes().at(1), Rows(2));
}

TEST_F(WriterTest, WithoutAConsoleLinesAreNotSplitAndEraseUsesWidthOne) {
  auto writer = Make(0);
  EXPECT_EQ(TermWidth.load(), 0);
  writer->Write(std::string(100, 'x') + "\n");
  ASSERT_TRUE(writer->Flush());
  EXPECT_EQ(writer->LineCounts(), (std::map<int, int>{{0, 100}}));
  writer->Write("next\n");
  ASSERT_TRUE(writer->Flush());
  // With width 1 in place of the unknown 0, each of the 100 bytes counts as a row.
  EXPECT_EQ(sink->Writes().at(1), Rows(100));
}

TEST_F(WriterTest, FrameOfEmptyLinesErasesNothingAndReportsIt) {
  auto writer = Make(80);
  writer->Write("\n\n");
  ASSERT_TRUE(writer->Flush());
  writer->Write("next\n");
  ASSERT_TRUE(writer->Flush());
  // Both lines count 0 bytes, so there are no rows to erase: the next frame goes out alone and the
  // reporter gets the figures behind that.
  EXPECT_EQ(sink->Writes(), (std::vector<std::string>{"\n\n", "next\n"}));
  EXPECT_EQ(reporter->messages, std::vector<std::string>{"UI Writer panic, negative clear."});
  EXPECT_EQ(reporter->extras["wordWrappedLineCount"], 0);
  EXPECT_EQ(reporter->extras["TermWidth"], 80);
  EXPECT_EQ(reporter->extras["lineCounts"], (nlohmann::json{{"0", 0}, {"1", 0}}));
}

TEST_F(WriterTest, EmptyFlushKeepsThePreviousFrameAndWritesNothing) {
  auto writer = Make(80);
  writer->Write("frame\n");
  ASSERT_TRUE(writer->Flush());
  // With nothing buffered the counts stay, so a later frame can still erase this one.
  ASSERT_TRUE(writer->Flush());
  EXPECT_EQ(sink->Writes(), std::vector<std::string>{"frame\n"});
  EXPECT_EQ(writer->LineCounts(), (std::map<int, int>{{0, 5}}));
}

TEST_F(WriterTest, BypassPrintsAboveAndTheNextFrameStartsBelowIt) {
  auto writer = Make(80);
  writer->Newline()->Write("live 1\nlive 2\n");
  ASSERT_TRUE(writer->Flush());
  ASSERT_TRUE(writer->Bypass()->Write("kept\n"));
  writer->Write("live 3\n");
  ASSERT_TRUE(writer->Flush());
  // Bypass erases the live block and forgets its counts, so live 3 follows without an erase and
  // kept stays on screen; having no counts at all is not reported.
  EXPECT_EQ(sink->Writes(), (std::vector<std::string>{"live 1\nlive 2\n", Rows(2), "kept\n", "live 3\n"}));
  EXPECT_TRUE(reporter->messages.empty());
}

TEST_F(WriterTest, StopDrawsPendingFrameThenErasesIt) {
  auto writer = Make(80);
  ASSERT_TRUE(writer->Start());
  writer->Write("a\nb\n");
  ASSERT_TRUE(writer->Stop());
  EXPECT_EQ(sink->Writes(), (std::vector<std::string>{"a\nb\n", Rows(2)}));
  EXPECT_TRUE(writer->LineCounts().empty());
}

TEST_F(WriterTest, GetTermSizeReadsTheConsoleAgain) {
  // The probe captures this by reference, so the later assignment acts like a resized console.
  int width = 50;
  auto writer = Writer::New(sink, Options{.probe =
                                              [&width] {
                                                return platform::TerminalSize{width, 20};
                                              },
                                          .reporter = reporter});
  EXPECT_EQ(TermWidth.load(), 50);
  width = 120;
  writer->GetTermSize();
  EXPECT_EQ(TermWidth.load(), 120);
  EXPECT_EQ(TermHeight.load(), 20);
}

class FailingSink final : public term::Sink {
 public:
  Status Write(std::string_view /*bytes*/) override { return Fail("console gone"); }
};

TEST(WriterFailure, FlushAndStopReturnTheWriteError) {
  auto writer =
      Writer::New(std::make_shared<FailingSink>(),
                  Options{.probe = FixedSize(80, 24), .reporter = std::make_shared<RecordingReporter>()});
  writer->Write("frame\n");
  const Status flushed = writer->Flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().Text(), "console gone");
  // A second frame gives Stop something to draw, and so a write that can fail.
  writer->Write("frame\n");
  EXPECT_FALSE(writer->Stop());
}

}  // namespace
}  // namespace velm::term::uilive

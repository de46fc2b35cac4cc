/*
 * Feeds ReadLines from files, a pipe and a directory and checks what it hands to its consumer. A
 * recording consumer collects whole lines and rejoins the pieces of over-long ones, so that one
 * list can be compared. ReadLines runs until the stream ends, so the pipe test reads on a second
 * thread, and the consumer is locked for its sake.
 */
#include "dev/line_reader.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filter_fixture.hpp"
#include "support/processes.hpp"

namespace velm::dev {
namespace {

using ::testing::ElementsAre;
using testing::InputFile;
using testing::InputPipe;
using testing::SameText;

// The received lines one per row, so that long ones compare without being printed.
std::string Rows(const std::vector<std::string>& lines) {
  std::string rows;
  for (const std::string& line : lines) {
    rows += line + "\n";
  }
  return rows;
}

// What a reader handed over: whole lines as they are, and each long line as
// the concatenation of its pieces, marked "long:".
class RecordingConsumer final : public LineConsumer {
 public:
  void Line(std::string_view line) override {
    std::lock_guard lock(mutex_);
    received_.emplace_back(line);
  }
  // Pieces gather in longLine_ until one arrives with lineEnds set; only then does the line take
  // its place among the received ones.
  void LongLinePiece(std::string_view piece, bool lineEnds) override {
    std::lock_guard lock(mutex_);
    ++pieces_;
    longLine_ += piece;
    if (lineEnds) {
      received_.push_back("long:" + longLine_);
      longLine_.clear();
    }
  }
  void CaughtUp() override { ++caughtUp; }

  [[nodiscard]] std::vector<std::string> Received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  [[nodiscard]] int Pieces() const {
    std::lock_guard lock(mutex_);
    return pieces_;
  }
  // Atomic because the pipe test polls it from its own thread, outside the mutex, while the reader
  // counts.
  std::atomic<int> caughtUp = 0;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::string longLine_;
  int pieces_ = 0;
};

std::vector<std::string> LinesOf(const std::string& input) {
  const InputFile file(input);
  RecordingConsumer consumer;
  ReadLines(file.Fd(), consumer);
  return consumer.Received();
}

TEST(ReadLines, SplitsAtLineFeedsAndDropsOnlyTheCarriageReturnBeforeOne) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  // Only the last carriage return before a line feed goes: "a\rb\r\r\n" gives "a\rb\r". A final
  // line needs no line feed, and empty input gives no line at all, not an empty one.
  const std::vector<Case> cases = {
      {"", {}},
      {"one\ntwo\n", {"one", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"no line feed at the end", {"no line feed at the end"}},
      {"\n\r\n", {"", ""}},
      {"a\rb\r\r\n", {"a\rb\r"}},
      {"mixed\nendings\r\nlast", {"mixed", "endings", "last"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinesOf(c.input), c.lines) << ::testing::PrintToString(c.input);
  }
}

TEST(ReadLines, ALineOfTheLongestLengthIsALineAndOneByteMoreComesInPieces) {
  // The limit counts the text without its ending: kMaxLineBytes plus "\r\n" is still a whole line.
  const std::string longest(kMaxLineBytes, 'x');
  const std::string tooLong(kMaxLineBytes + 1, 'y');
  EXPECT_TRUE(
      SameText(Rows(LinesOf(longest + "\r\n" + tooLong + "\r\n")), Rows({longest, "long:" + tooLong})));
}

TEST(ReadLines, NothingIsLostAroundAVeryLongLine) {
  const std::string huge(5 * kMaxLineBytes + 123, 'z');
  const InputFile file("before\n" + huge + "\nafter\nand more\n");
  RecordingConsumer consumer;
  ReadLines(file.Fd(), consumer);
  EXPECT_TRUE(SameText(Rows(consumer.Received()), Rows({"before", "long:" + huge, "after", "and more"})));
  // Bounded memory: the line was never held whole.
  EXPECT_GT(consumer.Pieces(), 1);
}

TEST(ReadLines, ACarriageReturnMeetsItsLineFeedFromTheNextRead) {
  InputPipe pipe;
  RecordingConsumer consumer;
  std::thread reader([&] { ReadLines(pipe.ReadFd(), consumer); });
  ASSERT_TRUE(pipe.Send("abc\r"));
  // Caught up twice: before the first read and after handing over "abc\r".
  EXPECT_TRUE(velm::testing::PollUntil([&] { return consumer.caughtUp >= 2; }));
  // Sent only after the wait, so the line feed arrives in a separate read. Otherwise both writes
  // could be read at once and the split ending would go untested.
  ASSERT_TRUE(pipe.Send("\ndef\n"));
  pipe.Close();
  reader.join();
  EXPECT_THAT(consumer.Received(), ElementsAre("abc", "def"));
}

TEST(ReadLines, AReadErrorEndsTheStreamQuietly) {
  const velm::testing::TempFolder folder;
  // A directory can be opened for reading, but read() on it fails, which gives a real read error.
  const platform::UniqueFd directory(::open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY));
  RecordingConsumer consumer;
  ReadLines(directory.Get(), consumer);
  EXPECT_TRUE(consumer.Received().empty());
  // CaughtUp comes before the first read, so it is counted even when that read fails.
  EXPECT_GE(consumer.caughtUp, 1);
}

}  // namespace
}  // namespace velm::dev

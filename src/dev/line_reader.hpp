#pragma once
// A child's output stream cut into lines. One line is bounded, so neither a
// chatty nor a hostile child can make velm keep an unbounded amount of text.
#include <cstddef>
#include <string_view>

namespace velm::dev {

// The longest line handed over whole; longer ones are handed over in pieces.
inline constexpr std::size_t kMaxLineBytes = 65536;

class LineConsumer {
 public:
  LineConsumer() = default;
  LineConsumer(const LineConsumer&) = delete;
  LineConsumer& operator=(const LineConsumer&) = delete;
  virtual ~LineConsumer() = default;

  // A line without its line feed and without a carriage return before it.
  virtual void Line(std::string_view line) = 0;
  // The next piece of a line longer than kMaxLineBytes, its bytes as they
  // came; `lineEnds` on the last one (its line feed is not part of it).
  virtual void LongLinePiece(std::string_view piece, bool lineEnds) = 0;
  // Everything read so far has been handed over and the next read may wait
  // for the child: the moment to print what was kept back. Also called once
  // at the end of the stream.
  virtual void CaughtUp() = 0;
};

// Reads `fd` to its end and hands every line to `consumer`. A last line
// without a line feed is still a line. A read error ends the stream like its
// end does, without a message: the child's output is not velm's to judge.
void ReadLines(int fd, LineConsumer& consumer);

}  // namespace velm::dev

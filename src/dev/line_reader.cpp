#include "dev/line_reader.hpp"

#include <cstring>
#include <vector>

#include "platform/files.hpp"

namespace velm::dev {
namespace {

constexpr std::size_t kReadBytes = 64 * 1024;

std::string_view WithoutCarriageReturn(std::string_view line) {
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return line;
}

class Splitter {
 public:
  explicit Splitter(LineConsumer& consumer) : consumer_(consumer) {}

  // Hands over what `pending` holds and returns the part still waiting for
  // its line feed.
  std::string_view HandOver(std::string_view pending) {
    for (std::size_t end = pending.find('\n'); end != std::string_view::npos; end = pending.find('\n')) {
      EndLine(WithoutCarriageReturn(pending.substr(0, end)));
      pending.remove_prefix(end + 1);
    }
    // A carriage return at the very end may still meet its line feed.
    const std::size_t heldBack = pending.ends_with('\r') ? 1 : 0;
    if (inLongLine_ || pending.size() - heldBack > kMaxLineBytes) {
      inLongLine_ = true;
      if (pending.size() > heldBack) {
        consumer_.LongLinePiece(pending.substr(0, pending.size() - heldBack), false);
      }
      pending.remove_prefix(pending.size() - heldBack);
    }
    return pending;
  }

  void Finish(std::string_view rest) {
    if (inLongLine_ || !rest.empty()) {
      EndLine(rest);
    }
  }

 private:
  void EndLine(std::string_view line) {
    if (inLongLine_ || line.size() > kMaxLineBytes) {
      consumer_.LongLinePiece(line, true);
      inLongLine_ = false;
    } else {
      consumer_.Line(line);
    }
  }

  LineConsumer& consumer_;
  bool inLongLine_ = false;
};

}  // namespace

void ReadLines(int fd, LineConsumer& consumer) {
  // Room for the longest line with its carriage return, and one more read.
  std::vector<char> buffer(kMaxLineBytes + 1 + kReadBytes);
  std::size_t filled = 0;
  Splitter splitter(consumer);
  for (;;) {
    consumer.CaughtUp();
    // A failed read ends the stream as its end does: the child's exit says the rest.
    const Result<std::size_t> got =
        platform::ReadSome(fd, buffer.data() + filled, buffer.size() - filled, "read");
    if (!got || *got == 0) {
      break;
    }
    const std::string_view rest = splitter.HandOver(std::string_view(buffer.data(), filled + *got));
    std::memmove(buffer.data(), rest.data(), rest.size());
    filled = rest.size();
  }
  splitter.Finish(std::string_view(buffer.data(), filled));
  consumer.CaughtUp();
}

}  // namespace velm::dev

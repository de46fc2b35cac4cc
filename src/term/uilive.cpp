/*
 * Keeps a block of text up to date on the terminal by erasing the previous frame before writing
 * the next. Text written through a FrameSink gathers in buffer_ until Flush() sends it, while
 * bypass text removes the frame and goes out at once. lineCounts_ holds the lengths of the lines
 * on screen and links one write to the next erase. mutex_ guards this state, and ClearLines() with
 * its helpers expects it to be held.
 */
#include "term/uilive.hpp"

#include <utility>

namespace velm::term::uilive {
namespace {

constexpr char kEscape = 27;

class HubReporterImpl final : public Reporter {
 public:
  explicit HubReporterImpl(std::shared_ptr<crash::Hub> hub) : hub_(std::move(hub)) {}
  void SetExtra(const std::string& key, nlohmann::json value) override {
    // The value is captured by reference and moved out, so the callback has to run within this
    // call, and once.
    hub_->ConfigureScope([&](crash::Scope& scope) { scope.SetExtra(key, std::move(value)); });
  }
  void Message(const std::string& message) override { hub_->CaptureMessage(message); }

 private:
  std::shared_ptr<crash::Hub> hub_;
};

// Scans a frame byte by byte, as the terminal would advance its cursor.
class LineCounter {
 public:
  explicit LineCounter(int splitWidth) : splitWidth_(splitWidth) {}

  void Scan(std::string_view frame) {
    for (std::size_t at = 0; at < frame.size(); ++at) {
      Take(frame, at);
    }
  }
  // Moves the list out, so the counter is spent afterwards. Text after the last recorded line has
  // no entry: "ab" newline "cd" gives {2}.
  std::vector<int> Lines() && { return std::move(lines_); }

 private:
  void Take(std::string_view frame, std::size_t at) {
    const char byte = frame[at];
    if (byte == '\n') {
      EndLine();
      return;
    }
    if (byte == kEscape) {
      // The escape byte itself is never counted, and one inside a sequence does not end it.
      inSequence_ = inSequence_ || StartsSequence(frame, at);
      return;
    }
    if (inSequence_) {
      // Colour sequences end at "m"; the bytes up to and including it add nothing to the count.
      if (byte == 'm') {
        inSequence_ = false;
        return;
      }
    } else {
      ++count_;
    }
    // A width of 0 turns splitting off, leaving newlines as the only line ends.
    if (splitWidth_ > 0 && count_ > splitWidth_) {
      EndLine();
    }
  }

  static bool StartsSequence(std::string_view frame, std::size_t at) {
    if (at + 1 >= frame.size()) {
      // An escape as the last byte has nothing after it to introduce a sequence.
      return false;
    }
    const auto next = static_cast<unsigned char>(frame[at + 1]);
    return next >= 0x40 && next <= 0x5F;
  }

  void EndLine() {
    lines_.push_back(count_);
    count_ = 0;
  }

  int splitWidth_;
  int count_ = 0;
  bool inSequence_ = false;
  std::vector<int> lines_;
};

}  // namespace

std::shared_ptr<Reporter> HubReporter(std::shared_ptr<crash::Hub> hub) {
  return std::make_shared<HubReporterImpl>(std::move(hub));
}

// A red "ab" with its reset and a newline gives {2}, as the colour codes are left out.
std::vector<int> CountVisibleLines(std::string_view frame, int splitWidth) {
  LineCounter counter(splitWidth);
  counter.Scan(frame);
  return std::move(counter).Lines();
}

// Holds the writer alive as long as the sink is in use. Its Write() reports success because it
// only fills the buffer; output errors surface in Flush().
class Writer::FrameSink final : public term::Sink {
 public:
  explicit FrameSink(std::shared_ptr<Writer> writer) : writer_(std::move(writer)) {}
  Status Write(std::string_view bytes) override {
    writer_->Write(bytes);
    return {};
  }

 private:
  std::shared_ptr<Writer> writer_;
};

class Writer::BypassSink final : public term::Sink {
 public:
  explicit BypassSink(std::shared_ptr<Writer> writer) : writer_(std::move(writer)) {}
  Status Write(std::string_view bytes) override { return writer_->WriteBypassed(bytes); }

 private:
  std::shared_ptr<Writer> writer_;
};

Writer::Writer(Key /*key*/, std::shared_ptr<term::Sink> out, Options options)
    : out_(std::move(out)), probe_(std::move(options.probe)), reporter_(std::move(options.reporter)) {
  // A caller that gives no reporter gets one for the hub that is current at construction.
  if (!reporter_) {
    reporter_ = HubReporter(crash::Hub::Current());
  }
}

std::shared_ptr<Writer> Writer::New(std::shared_ptr<term::Sink> out, Options options) {
  auto writer = std::make_shared<Writer>(Key{}, std::move(out), std::move(options));
  writer->ReadTermSize();
  // Needs the size read just above. It is decided once, so a later GetTermSize() changes the split
  // width but not whether lines are split.
  writer->overflowHandled_ = TermWidth.load() != 0;
  return writer;
}

// Takes no lock: New() calls it before anyone else has the writer, and GetTermSize() already holds
// the mutex.
void Writer::ReadTermSize() {
  const platform::TerminalSize size = probe_();
  TermWidth = size.width;
  TermHeight = size.height;
}

void Writer::Write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  buffer_.append(bytes);
}

std::shared_ptr<term::Sink> Writer::Newline() {
  // shared_from_this() requires a writer owned by a shared_ptr, as New() makes it.
  return std::make_shared<FrameSink>(shared_from_this());
}

std::shared_ptr<term::Sink> Writer::Bypass() {
  return std::make_shared<BypassSink>(shared_from_this());
}

Status Writer::WriteBypassed(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  // The frame must go first, or the text would land below it and the next erase would hit the
  // wrong rows. buffer_ is not touched.
  if (Status cleared = ClearLines(); !cleared) {
    return Fail(cleared.error());
  }
  return out_->Write(bytes);
}

Status Writer::Flush() {
  std::lock_guard lock(mutex_);
  // With nothing new to show, the frame on screen stays as it is.
  if (buffer_.empty()) {
    return {};
  }
  if (Status cleared = ClearLines(); !cleared) {
    // buffer_ is kept here, so its text goes out with the next flush.
    return Fail(cleared.error());
  }
  const std::vector<int> lines = CountVisibleLines(buffer_, overflowHandled_ ? TermWidth.load() : 0);
  // ClearLines() has emptied the map, so no entries of a longer earlier frame remain.
  for (std::size_t index = 0; index < lines.size(); ++index) {
    lineCounts_[static_cast<int>(index)] = lines[index];
  }
  Status written = out_->Write(buffer_);
  // Emptied even when the write failed; that frame is not sent again.
  buffer_.clear();
  return written;
}

void Writer::GetTermSize() {
  std::lock_guard lock(mutex_);
  ReadTermSize();
}

Status Writer::Start() {
  return Flush();
}

Status Writer::Stop() {
  // Flush() takes the mutex itself, so the lock below can only be taken after it returns.
  if (Status flushed = Flush(); !flushed) {
    return Fail(flushed.error());
  }
  std::lock_guard lock(mutex_);
  // The frame is gone from the screen either way; a failed erase has nothing
  // left to undo.
  static_cast<void>(ClearLines());
  return {};
}

// Unlike the constructor, this puts nothing in place of a null reporter, and ClearLines() calls it
// unchecked.
void Writer::ReportTo(std::shared_ptr<Reporter> reporter) {
  std::lock_guard lock(mutex_);
  reporter_ = std::move(reporter);
}

std::map<int, int> Writer::LineCounts() const {
  std::lock_guard lock(mutex_);
  return lineCounts_;
}

Status Writer::ClearLines() {
  if (lineCounts_.empty()) {
    return {};
  }
  // An unknown width of 0 becomes 1 so that RowsToClear() does not divide by zero.
  const int width = TermWidth.load() == 0 ? 1 : TermWidth.load();
  const int rows = RowsToClear(width);
  // Must run before the map is cleared, since it reports the counts.
  ReportClear(rows);
  lineCounts_.clear();
  if (rows <= 0) {
    reporter_->Message("UI Writer panic, negative clear.");
    return {};
  }
  std::string erase;
  erase.reserve(kClearRow.size() * static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    erase += kClearRow;
  }
  return out_->Write(erase);
}

int Writer::RowsToClear(int width) const {
  int rows = 0;
  for (const auto& [index, count] : lineCounts_) {
    // Rounds up to whole rows: at width 80, a count of 80 takes one row and 81 takes two.
    rows += (count + width - 1) / width;
  }
  return rows;
}

void Writer::ReportClear(int rows) {
  nlohmann::json counts = nlohmann::json::object();
  for (const auto& [index, count] : lineCounts_) {
    // JSON object keys are strings, hence the conversion of the line index.
    counts[std::to_string(index)] = count;
  }
  reporter_->SetExtra("wordWrappedLineCount", rows);
  reporter_->SetExtra("TermWidth", TermWidth.load());
  reporter_->SetExtra("lineCounts", std::move(counts));
}

}  // namespace velm::term::uilive

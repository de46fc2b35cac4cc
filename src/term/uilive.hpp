#pragma once
// The live block at the bottom of the console: everything written since the
// last Flush is the next frame; Flush erases the previous frame (cursor up,
// erase line, once per screen row it took) and prints the new one. Text that
// must stay goes through Bypass, which erases the frame and prints above it.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crash/crash.hpp"
#include "platform/error.hpp"
#include "platform/terminal.hpp"
#include "term/sink.hpp"

namespace velm::term::uilive {

// Console size in cells, 0 when unknown. Written under a writer's lock, read
// by progress bars without it.
inline std::atomic<int> TermWidth{0};
inline std::atomic<int> TermHeight{0};

// Erases one screen row: cursor up one line, then erase the whole line.
inline constexpr std::string_view kClearRow = "\x1b[1A\x1b[2K";

// Where the writer files what it knows when an erase makes no sense.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void SetExtra(const std::string& key, nlohmann::json value) = 0;
  virtual void Message(const std::string& message) = 0;
};

// Reports to a crash-report hub.
std::shared_ptr<Reporter> HubReporter(std::shared_ptr<crash::Hub> hub);

using SizeProbe = std::function<platform::TerminalSize()>;

struct Options {
  SizeProbe probe = platform::StdoutTerminalSize;
  std::shared_ptr<Reporter> reporter;  // empty: the process hub
};

// Visible bytes of each line of `frame` that ends in a line feed. SGR
// sequences are not counted. With a split width above 0, a line is cut after
// the first byte that takes it past that width, as the terminal wraps it.
std::vector<int> CountVisibleLines(std::string_view frame, int splitWidth);

class Writer : public std::enable_shared_from_this<Writer> {
  struct Key {};

 public:
  // Reads the console size; long lines are split only when a width was known.
  static std::shared_ptr<Writer> New(std::shared_ptr<term::Sink> out, Options options = {});

  // Appends to the next frame; nothing shows until Flush.
  void Write(std::string_view bytes);
  // A sink whose writes append to the next frame.
  std::shared_ptr<term::Sink> Newline();
  // A sink whose every write erases the drawn frame and prints above it.
  std::shared_ptr<term::Sink> Bypass();

  // Draws the pending frame in place of the last one. An empty frame leaves
  // the last one on screen and writes nothing.
  Status Flush();
  // Reads the console size again.
  void GetTermSize();

  Status Start();
  // Flushes, then erases whatever is drawn.
  Status Stop();

  // Sends erase reports elsewhere from now on (a task's own hub).
  void ReportTo(std::shared_ptr<Reporter> reporter);

  // The rows recorded for the frame on screen, by line index.
  [[nodiscard]] std::map<int, int> LineCounts() const;

  Writer(Key key, std::shared_ptr<term::Sink> out, Options options);

 private:
  class FrameSink;
  class BypassSink;

  void ReadTermSize();
  Status WriteBypassed(std::string_view bytes);
  // Erases the frame on screen; the caller holds mutex_.
  Status ClearLines();
  [[nodiscard]] int RowsToClear(int width) const;
  void ReportClear(int rows);

  std::shared_ptr<term::Sink> out_;
  SizeProbe probe_;
  std::shared_ptr<Reporter> reporter_;
  bool overflowHandled_ = false;

  mutable std::mutex mutex_;
  std::string buffer_;
  std::map<int, int> lineCounts_;
};

}  // namespace velm::term::uilive

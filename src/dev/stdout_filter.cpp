#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/logger.hpp"
#include "dev/compile_spinner.hpp"
#include "dev/filters.hpp"
#include "dev/labels.hpp"
#include "dev/line_batch.hpp"
#include "dev/line_reader.hpp"
#include "term/console.hpp"
#include "term/tasks.hpp"

namespace velm::dev {
namespace {

// The bundler's status lines; the corner brackets are U+FF62 and U+FF63.
constexpr std::string_view kStatusMarker = "\uff62wdm\uff63:";
constexpr std::string_view kCompiledMarker = "\uff62wdm\uff63: Compiled successfully.";
constexpr std::string_view kCompilingMarker = "\uff62wdm\uff63: Compiling...";
constexpr std::string_view kFailedMarker = "\uff62wdm\uff63: Failed to compile.";

// The build-tools processes that tag their lines.
constexpr std::string_view kProcessLetters = "mrted";

// The tag before a build-tools line, ":+[mrted]:[oe]:" (":r:o:", "::e:e:").
// Read by hand: it is a fixed shape, and a regex engine call costs more per
// line than all the rest of a line's work together (bench/dev_filter.cpp).
struct Tag {
  char process = 0;
  bool isError = false;
  std::size_t length = 0;
};

std::optional<Tag> TagOf(std::string_view line) {
  const std::size_t process = line.find_first_not_of(':');
  if (process == 0 || process == std::string_view::npos || line.size() < process + 4 ||
      kProcessLetters.find(line[process]) == std::string_view::npos || line[process + 1] != ':' ||
      (line[process + 2] != 'o' && line[process + 2] != 'e') || line[process + 3] != ':') {
    return std::nullopt;
  }
  return Tag{.process = line[process], .isError = line[process + 2] == 'e', .length = process + 4};
}

// Every tagged line has a label: each is made once.
class Labels {
 public:
  Labels() {
    for (std::size_t process = 0; process < kProcessLetters.size(); ++process) {
      labels_[2 * process] = prettifyProcessString(kProcessLetters[process], false);
      labels_[2 * process + 1] = prettifyProcessString(kProcessLetters[process], true);
    }
  }
  // For one of kProcessLetters.
  [[nodiscard]] const std::string& For(char process, bool isError) const {
    return labels_[2 * kProcessLetters.find(process) + (isError ? 1 : 0)];
  }

 private:
  std::array<std::string, 2 * kProcessLetters.size()> labels_;
};

// One of the two bundles whose compiles the spinner stands for.
struct Bundle {
  std::string eventName;
  std::string successLine;
  std::string failureLine;
  bool compiling = true;
  std::shared_ptr<core::UsageEvent> event{};
};

class StdOutFilter final : public LineConsumer {
 public:
  StdOutFilter(term::spinner::Spinner& spinner, core::UsageSession& events)
      : spinner_(spinner), events_(events) {
    Commit();
    renderer_.event = events_.AddEvent(renderer_.eventName);
    transport_.event = events_.AddEvent(transport_.eventName);
    fullCompileEvent_ = events_.AddEvent("full-dev-compile");
  }

  void Line(std::string_view line) override {
    const std::optional<Tag> tag = TagOf(line);
    if (!tag) {
      QueueLine(line);
    } else if (tag->length == line.size()) {
      QueueLine({});
    } else {
      Tagged(tag->process, tag->isError, cleanMessage(line.substr(tag->length), strippedMessage_));
    }
  }

  // A line too long to read as a line passes on as it came. The spinner
  // waits until its end, so no frame lands inside it.
  void LongLinePiece(std::string_view piece, bool lineEnds) override {
    if (!inLongLine_) {
      StopSpinnerAndFlush();
      inLongLine_ = true;
    }
    core::Logger::Print(passedOnLine(piece, plain_, strippedLine_));
    if (lineEnds) {
      core::Logger::Print("\n");
      inLongLine_ = false;
      if (Spinning()) {
        spinner_.Start();
      }
    }
  }

  void CaughtUp() override { Flush(); }

 private:
  void Tagged(char process, bool isError, std::string_view message) {
    if (isError || message.find(kStatusMarker) == std::string_view::npos) {
      QueueLabelled(labels_.For(process, isError), message);
      return;
    }
    Bundle* bundle = BundleOf(process);
    if (bundle == nullptr) {
      return;
    }
    if (message.find(kCompiledMarker) != std::string_view::npos) {
      Compiled(*bundle);
    } else if (message.find(kCompilingMarker) != std::string_view::npos) {
      Compiling(*bundle);
    } else if (message.find(kFailedMarker) != std::string_view::npos) {
      FailedToCompile(*bundle);
    }
  }

  void Compiled(Bundle& bundle) {
    if (!bundle.compiling) {
      return;
    }
    const bool stillCompiling = EndCompile(bundle, term::printSuccessfulTask, bundle.successLine);
    if (bundle.event) {
      bundle.event->SetDuration();
    }
    if (!stillCompiling && fullCompileEvent_) {
      fullCompileEvent_->SetDuration();
    }
    bundle.event.reset();
  }

  void Compiling(Bundle& bundle) {
    if (bundle.compiling) {
      return;
    }
    Flush();
    bundle.compiling = true;
    Commit();
    bundle.event = events_.AddEvent(bundle.eventName);
  }

  // The event stays: a failed compile has no duration, and the next compile
  // starts an event of its own.
  void FailedToCompile(Bundle& bundle) {
    if (!bundle.compiling) {
      return;
    }
    EndCompile(bundle, term::printUnsuccessfulTask, bundle.failureLine);
  }

  // The bundle's task line, on a line of its own; returns whether the other
  // bundle still compiles.
  bool EndCompile(Bundle& bundle, void (*printTask)(const std::string&), const std::string& taskLine) {
    StopSpinnerAndFlush();
    printTask(taskLine);
    bundle.compiling = false;
    return Commit();
  }

  Bundle* BundleOf(char process) {
    switch (process) {
      case 'r':
        return &renderer_;
      case 't':
        return &transport_;
      default:
        return nullptr;
    }
  }

  bool Commit() { return commitSpinnerState(spinner_, renderer_.compiling, transport_.compiling); }
  [[nodiscard]] bool Spinning() const { return renderer_.compiling || transport_.compiling; }

  void QueueLabelled(std::string_view label, std::string_view message) {
    batch_.Add(label, std::string_view(" "), message);
    FlushWhenFull();
  }
  void QueueLine(std::string_view line) {
    batch_.Add(passedOnLine(line, plain_, strippedLine_));
    FlushWhenFull();
  }
  void FlushWhenFull() {
    if (batch_.Full()) {
      Flush();
    }
  }
  void Flush(bool spinning) {
    if (!batch_.Empty()) {
      printBetweenSpinner(spinner_, batch_.Text(), spinning);
      batch_.Clear();
    }
  }
  void Flush() { Flush(Spinning()); }
  // Before a task line or a long line: the lines kept back go first, in the
  // same pause.
  void StopSpinnerAndFlush() {
    spinner_.Stop();
    Flush(false);
  }

  term::spinner::Spinner& spinner_;
  core::UsageSession& events_;
  Bundle renderer_{.eventName = "compiling-renderer",
                   .successLine = "Compiled application bundle successfully.",
                   .failureLine = "Failed to build renderer bundle."};
  Bundle transport_{.eventName = "compiling-transport",
                    .successLine = "Compiled transport bundle successfully.",
                    .failureLine = "Failed to build transport bundle."};
  std::shared_ptr<core::UsageEvent> fullCompileEvent_;
  const Labels labels_;
  LineBatch batch_;
  bool inLongLine_ = false;
  std::string strippedMessage_;
  const bool plain_ = !term::StdoutConsole().Live();
  std::string strippedLine_;
};

}  // namespace

void startCmdStdOutFilter(int fd, term::spinner::Spinner& spinner, core::UsageSession& events) {
  StdOutFilter filter(spinner, events);
  ReadLines(fd, filter);
}

}  // namespace velm::dev

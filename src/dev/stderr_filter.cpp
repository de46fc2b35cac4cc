#include <string>
#include <string_view>

#include <re2/re2.h>

#include "core/logger.hpp"
#include "dev/filters.hpp"
#include "dev/labels.hpp"
#include "dev/line_batch.hpp"
#include "dev/line_reader.hpp"
#include "term/console.hpp"
#include "term/tasks.hpp"

namespace velm::dev {
namespace {

constexpr std::string_view kElectronFailure =
    "Electron failed to install correctly, please delete node_modules/electron and try installing again";
constexpr char kReinstallElectron[] =
    "There was an error in the installation of Electron. Please run velm install-electron to re-install";
// Once more stack lines than this have been left out, suppression ends, yet
// the line at hand is still judged: a trace loses at most 14 lines.
constexpr int kMaxStackLinesLeftOut = 12;

const RE2& StackLinePattern() {
  static const RE2 pattern(R"(^\s+at )", RE2::Latin1);
  return pattern;
}

class StdErrFilter final : public LineConsumer {
 public:
  void Line(std::string_view line) override {
    if (line.find(kElectronFailure) != std::string_view::npos) {
      Flush();
      term::printWarningTask(kReinstallElectron);
      removingStackTrace_ = true;
      return;
    }
    if (removingStackTrace_ && LeftOutAsStackLine(line)) {
      return;
    }
    batch_.Add(errorPrefix_, passedOnLine(line, plain_, strippedLine_));
    removingStackTrace_ = false;
    if (batch_.Full()) {
      Flush();
    }
  }

  // A line too long to read as a line passes on as it came.
  void LongLinePiece(std::string_view piece, bool lineEnds) override {
    Flush();
    core::Logger::Print(passedOnLine(piece, plain_, strippedLine_));
    if (lineEnds) {
      core::Logger::Print("\n");
    }
  }

  void CaughtUp() override { Flush(); }

 private:
  bool LeftOutAsStackLine(std::string_view line) {
    if (stackLinesLeftOut_ > kMaxStackLinesLeftOut) {
      removingStackTrace_ = false;
      stackLinesLeftOut_ = 0;
    }
    if (RE2::PartialMatch(line, StackLinePattern())) {
      ++stackLinesLeftOut_;
      return true;
    }
    stackLinesLeftOut_ = 0;
    return false;
  }

  void Flush() {
    if (!batch_.Empty()) {
      core::Logger::Print(batch_.Text());
      batch_.Clear();
    }
  }

  // Painted once per filter: every line of the stream carries it.
  const std::string errorPrefix_ = term::Paint("Error:", term::renderer::Colour::Red) + " ";
  const bool plain_ = !term::StdoutConsole().Live();
  std::string strippedLine_;
  bool removingStackTrace_ = false;
  int stackLinesLeftOut_ = 0;
  LineBatch batch_;
};

}  // namespace

void startCmdStdErrFilter(int fd) {
  StdErrFilter filter;
  ReadLines(fd, filter);
}

}  // namespace velm::dev

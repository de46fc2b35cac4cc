#include "cli/execute.hpp"

#include <string>
#include <vector>

#include "cli/frame.hpp"
#include "cli/hooks.hpp"
#include "cli/tree.hpp"
#include "net/timed_cache.hpp"
#include "platform/signals.hpp"

namespace velm {
namespace {

constexpr std::chrono::seconds kParserErrorFlushLimit{3};

}  // namespace

int Execute(int argc, char** argv) {
  // Before any thread exists, so that only the interrupt thread sees Ctrl+C.
  platform::BlockStopSignals();
  (void)net::readPersistedCache();  // no cache yet, or a broken one: start empty
  StartInterruptHandling();
  setupSentry();
  const std::vector<std::string> args(argv + 1, argv + argc);
  GracefulExit([&args] {
    if (const Status parsed = cli::RunCommandLine(args); !parsed) {
      PrintUnrecoverableErrAndSendToSentry(parsed.error());
      // A rejected command line ends with exit code 0, but its report is not lost.
      crash::Flush(kParserErrorFlushLimit);
    }
  });
  return 0;
}

}  // namespace velm

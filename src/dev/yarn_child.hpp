#pragma once
// yarn running one of the project's scripts for `start`, `build` and `run`.
// The child leads a process group of its own, so the terminal's Ctrl+C
// reaches velm alone (unless it reads velm's terminal, see
// platform::ChildSpec), and it is on the App's list of children that an
// interrupt ends with their whole tree: velm decides when the child ends.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dev/output_filters.hpp"
#include "platform/error.hpp"
#include "platform/process.hpp"

namespace velm::dev {

// How the child meets the developer.
enum class Console {
  HandedOver,  // velm's own standard streams
  Filtered,    // no input; its output and errors read by the build tools' filters
};

struct YarnScript {
  std::vector<std::string> args;  // after "yarn"
  std::filesystem::path directory;
  // The child's whole environment; none: velm's own.
  std::optional<platform::Environment> environment{};
  Console console = Console::HandedOver;
};

// A started yarn child.
class YarnChild {
 public:
  YarnChild(YarnChild&&) = default;
  YarnChild& operator=(YarnChild&&) = delete;
  YarnChild(const YarnChild&) = delete;
  YarnChild& operator=(const YarnChild&) = delete;
  ~YarnChild() = default;

  [[nodiscard]] pid_t Pid() const { return child_.Pid(); }

  // Waits until the child has ended and, when its output is filtered, both
  // streams have been read to their end, so that no line is lost. No error
  // when it exited with status 0 or velm is being interrupted (the interrupt
  // ended it, or the same Ctrl+C reached it first); otherwise the error says
  // how it ended ("exit status 1").
  Status Wait();

 private:
  friend Result<YarnChild> startYarn(const YarnScript& script);
  explicit YarnChild(platform::Child child) : child_(std::move(child)) {}

  // Declared first, destroyed last: the filters read its pipes to the end.
  platform::Child child_;
  std::optional<RunningFilters> filters_;
};

// Starts `script` and puts the child on the list of children an interrupt
// ends. The error: yarn could not be started.
Result<YarnChild> startYarn(const YarnScript& script);

}  // namespace velm::dev

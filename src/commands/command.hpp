#pragma once
// What a command is, as data: the command tree is built from a table of these.
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace velm::commands {

// What the chosen command was invoked as, and its positional arguments.
struct Invocation {
  std::string name;
  std::vector<std::string> args;
};

struct OptionSpec {
  std::string names;  // as the parser takes them: "-t,--template" or "--dry"
  std::string help;
  std::variant<std::string*, bool*> target;  // a process-wide option variable
};

enum class ArgumentRule {
  Any,              // any number of positional arguments
  ExactlyOneValid,  // exactly one, and one of validArgs (count checked first)
  ReleaseChannel,   // the switch command's own rule
};

struct CommandSpec {
  std::string use;        // "init [working directory]"
  std::string shortText;  // one line for the help
  bool hidden = false;
  ArgumentRule argumentRule = ArgumentRule::Any;
  std::vector<std::string> validArgs{};
  std::vector<OptionSpec> options{};
  std::function<void(const Invocation&)> run{};

  [[nodiscard]] std::string Name() const { return use.substr(0, use.find(' ')); }
};

// Every subcommand, in the order it is registered on the root.
const std::vector<CommandSpec>& Table();

// The action of a command whose work this build does not have yet: says so and
// marks the run failed, never a silent success.
void NotAvailable(const Invocation& invocation);

}  // namespace velm::commands

#pragma once
// What a command is, as data. The command tree is built from a table of
// these, and each command's own file says everything particular to it: its
// argument rule, how its positional arguments are read, whether the hooks
// run around it, and its options, bound to an options struct of its own.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/app.hpp"
#include "platform/error.hpp"

namespace velm::commands {

// What the chosen command was invoked as, its positional arguments (for a
// command that passes words through to a child, every word after its name)
// and the application it runs in.
struct Invocation {
  std::string name;
  std::vector<std::string> args;
  core::App& app;
};

// The first problem with a command's positional arguments, or nothing.
using ArgumentRule = std::function<std::optional<Error>(const Invocation&)>;
ArgumentRule ExactArgs(std::size_t count);
ArgumentRule OnlyValidArgs(const std::string& commandPath, std::vector<std::string> valid);
// Runs each rule in order; the first failure is the result.
ArgumentRule matchAll(std::vector<ArgumentRule> rules);

// An option of one command, bound to a field of that command's options.
struct OptionSpec {
  std::string names;  // as the parser takes them: "-t,--template" or "--dry"
  std::string help;
  std::variant<std::string*, bool*> target;
};

struct CommandSpec {
  std::string use{};        // "init [working directory]"
  std::string shortText{};  // one line for the help
  bool hidden = false;
  ArgumentRule argumentRule{};           // empty: any number of arguments
  std::vector<std::string> validArgs{};  // what shell completion offers
  // Whether the first positional argument names the folder to work in.
  bool firstArgumentIsWorkingDirectory = true;
  // Whether every word after the command's name, options included, belongs
  // to the child it runs rather than to velm.
  bool passesWordsToChild = false;
  // Whether the invocation hooks (session, uploads, update check, clean-up)
  // leave the command alone.
  bool skipsHooks = false;
  // Whether the version lookup before the command asks the Vorn service even
  // when the timed cache holds an answer.
  bool forcesFreshVersionLookup = false;
  // Whether the command uploads the stored sessions itself, so that the
  // hooks start no upload before it.
  bool uploadsSessionsItself = false;
  // Whether the command makes the project it works on, so that its usage
  // session reads no project file that does not exist yet.
  bool createsItsProject = false;
  std::vector<OptionSpec> options{};
  std::function<void(const Invocation&)> run{};

  [[nodiscard]] std::string Name() const { return use.substr(0, use.find(' ')); }
};

// Every subcommand, in the order it is registered on the root.
const std::vector<CommandSpec>& Table();

}  // namespace velm::commands

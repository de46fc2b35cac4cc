#pragma once
// Help, usage, manual and shell completion texts of the command tree.
#include <string>
#include <vector>

#include "commands/command.hpp"
#include "platform/error.hpp"

namespace velm::app {

// One entry of the tree as help and completion see it.
struct CommandEntry {
  std::string name;
  std::string use;
  std::string shortText;
  bool hidden = false;
  std::vector<commands::OptionSpec> options;
  std::vector<std::string> validArgs;
};

// The persistent options every command takes, with their defaults for display.
struct GlobalOption {
  std::string name;  // without dashes
  std::string help;
  std::string defaultValue;
};

struct TreeDescription {
  std::string summary;                 // the root's one line
  std::vector<CommandEntry> commands;  // registration order; help sorts them
  std::vector<GlobalOption> globals;
};

std::string RootHelp(const TreeDescription& tree);
std::string CommandHelp(const TreeDescription& tree, const CommandEntry& command);
std::string CommandUsage(const TreeDescription& tree, const CommandEntry& command);
std::string RootUsage(const TreeDescription& tree);
// The manual page (roff, section 1): the root, every command the help lists
// with its options, and the options every command takes.
std::string ManPage(const TreeDescription& tree);

// The script that makes `shell` complete velm's commands, or an error for an
// unknown shell.
Result<std::string> CompletionScript(const std::string& shell);
// The answer to a completion request: candidates, one a line ("name\tdescription"),
// then ":<directive>".
std::string CompleteRequest(const TreeDescription& tree, const std::vector<std::string>& words);

}  // namespace velm::app

#include "app/help.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/settings.hpp"

namespace velm::app {
namespace {

struct FlagLine {
  std::string left;  // "  -t, --template string"
  std::string help;
};

std::string LongName(const std::string& names) {
  const auto dashes = names.find("--");
  const auto end = names.find(',', dashes);
  return names.substr(dashes + 2, end == std::string::npos ? std::string::npos : end - dashes - 2);
}

std::string ShortName(const std::string& names) {
  if (names.size() > 1 && names[0] == '-' && names[1] != '-') {
    return names.substr(1, names.find(',') - 1);
  }
  return {};
}

FlagLine LocalFlag(const commands::OptionSpec& option) {
  const bool isString = std::holds_alternative<std::string*>(option.target);
  const std::string shortName = ShortName(option.names);
  FlagLine line;
  line.left = (shortName.empty() ? "      " : "  -" + shortName + ", ") + "--" + LongName(option.names) +
              (isString ? " string" : "");
  line.help = option.help;
  if (isString && !std::get<std::string*>(option.target)->empty()) {
    line.help += fmt::format(" (default \"{}\")", *std::get<std::string*>(option.target));
  }
  return line;
}

FlagLine GlobalFlag(const GlobalOption& option) {
  FlagLine line{"      --" + option.name + " string", option.help};
  if (!option.defaultValue.empty()) {
    line.help += fmt::format(" (default \"{}\")", option.defaultValue);
  }
  return line;
}

std::string FlagTable(std::vector<FlagLine> lines) {
  std::sort(lines.begin(), lines.end(), [](const FlagLine& a, const FlagLine& b) {
    return a.left.substr(a.left.find("--")) < b.left.substr(b.left.find("--"));
  });
  std::size_t width = 0;
  for (const FlagLine& line : lines) {
    width = std::max(width, line.left.size());
  }
  std::string table;
  for (const FlagLine& line : lines) {
    table += fmt::format("{:<{}}   {}\n", line.left, width, line.help);
  }
  return table;
}

FlagLine HelpFlag(const std::string& commandName) {
  return {"  -h, --help", "help for " + commandName};
}

std::string GlobalFlagTable(const TreeDescription& tree) {
  std::vector<FlagLine> lines;
  for (const GlobalOption& option : tree.globals) {
    lines.push_back(GlobalFlag(option));
  }
  return FlagTable(std::move(lines));
}

std::vector<const CommandEntry*> VisibleSorted(const TreeDescription& tree) {
  std::vector<const CommandEntry*> visible;
  for (const CommandEntry& command : tree.commands) {
    if (!command.hidden) {
      visible.push_back(&command);
    }
  }
  std::sort(visible.begin(), visible.end(),
            [](const CommandEntry* a, const CommandEntry* b) { return a->name < b->name; });
  return visible;
}

}  // namespace

std::string RootUsage(const TreeDescription& tree) {
  std::vector<FlagLine> flags;
  for (const GlobalOption& option : tree.globals) {
    flags.push_back(GlobalFlag(option));
  }
  flags.push_back(HelpFlag("velm"));
  flags.push_back({"      --version", "Print the current version"});

  std::size_t nameWidth = 11;
  const auto visible = VisibleSorted(tree);
  for (const CommandEntry* command : visible) {
    nameWidth = std::max(nameWidth, command->name.size());
  }
  std::string commandList;
  for (const CommandEntry* command : visible) {
    commandList += fmt::format("  {:<{}} {}\n", command->name, nameWidth, command->shortText);
  }
  return fmt::format(
      "Usage:\n  velm [flags]\n  velm [command]\n\nAvailable Commands:\n{}\nFlags:\n{}\n"
      "Use \"velm [command] --help\" for more information about a command.\n",
      commandList, FlagTable(std::move(flags)));
}

std::string RootHelp(const TreeDescription& tree) {
  return fmt::format("Visit {} for help\n\n{}", core::settings::DocsUrl(), RootUsage(tree));
}

std::string CommandUsage(const TreeDescription& tree, const CommandEntry& command) {
  std::vector<FlagLine> flags;
  for (const commands::OptionSpec& option : command.options) {
    flags.push_back(LocalFlag(option));
  }
  flags.push_back(HelpFlag(command.name));
  return fmt::format("Usage:\n  velm {} [flags]\n\nFlags:\n{}\nGlobal Flags:\n{}", command.use,
                     FlagTable(std::move(flags)), GlobalFlagTable(tree));
}

std::string CommandHelp(const TreeDescription& tree, const CommandEntry& command) {
  return fmt::format("{}\n\n{}", command.shortText, CommandUsage(tree, command));
}

}  // namespace velm::app

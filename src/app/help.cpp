/*
 * Renders a TreeDescription as terminal help and as a roff manual page. Local options, global
 * options and the built-in help and version flags are first brought into one form, FlagText, which
 * FlagTable lays out in columns and RoffFlags as tagged paragraphs. The help functions put a
 * heading text before the matching usage function's result, so usage can also be shown alone. Each
 * call builds its text anew; besides the tree, it draws on the docs URL and the version.
 */
#include "app/help.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/build_info.hpp"
#include "core/settings.hpp"

namespace velm::app {
namespace {

// One option as the help and the manual page show it.
struct FlagText {
  std::string shortName;    // "t", or empty
  std::string longName;     // "template"
  bool takesValue = false;  // shown with "string" after its names
  std::string help;         // with the default, when there is one
};

// Relies on names holding a "--" name. In "--dry,-d" the dashes are at 0 and the comma at 5, so 5
// - 0 - 2 = 3 characters give "dry"; in "-t,--template" no comma follows and the rest is taken.
std::string LongName(const std::string& names) {
  const auto dashes = names.find("--");
  const auto end = names.find(',', dashes);
  return names.substr(dashes + 2, end == std::string::npos ? std::string::npos : end - dashes - 2);
}

// A short name is recognised only at the front: "-t,--template" gives "t", while names that begin
// with "--" give an empty text.
std::string ShortName(const std::string& names) {
  if (names.size() > 1 && names[0] == '-' && names[1] != '-') {
    return names.substr(1, names.find(',') - 1);
  }
  return {};
}

FlagText LocalFlag(const commands::OptionSpec& option) {
  const bool isString = std::holds_alternative<std::string*>(option.target);
  FlagText flag{ShortName(option.names), LongName(option.names), isString, option.help};
  // The default shown is whatever the target string holds at this moment, so a value already
  // stored there by parsing would appear as the default. Empty strings and switches show none.
  if (isString && !std::get<std::string*>(option.target)->empty()) {
    flag.help += fmt::format(" (default \"{}\")", *std::get<std::string*>(option.target));
  }
  return flag;
}

FlagText GlobalFlag(const GlobalOption& option) {
  FlagText flag{"", option.name, true, option.help};
  if (!option.defaultValue.empty()) {
    flag.help += fmt::format(" (default \"{}\")", option.defaultValue);
  }
  return flag;
}

FlagText HelpFlag(const std::string& commandName) {
  return {"h", "help", false, "help for " + commandName};
}

FlagText VersionFlag() {
  return {"", "version", false, "Print the current version"};
}

std::vector<FlagText> GlobalFlags(const TreeDescription& tree) {
  std::vector<FlagText> flags;
  for (const GlobalOption& option : tree.globals) {
    flags.push_back(GlobalFlag(option));
  }
  return flags;
}

std::vector<FlagText> LocalFlags(const CommandEntry& command) {
  std::vector<FlagText> flags;
  for (const commands::OptionSpec& option : command.options) {
    flags.push_back(LocalFlag(option));
  }
  return flags;
}

// "  -t, --template string", "      --dry"
std::string TerminalNames(const FlagText& flag) {
  // Six spaces stand in for "  -t, ", which keeps the long names in one column as long as short
  // names have one letter.
  return (flag.shortName.empty() ? "      " : "  -" + flag.shortName + ", ") + "--" + flag.longName +
         (flag.takesValue ? " string" : "");
}

std::string FlagTable(const std::vector<FlagText>& flags) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const FlagText& flag : flags) {
    lines.emplace_back(TerminalNames(flag), flag.help);
  }
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    // Compares from the "--" on, so a short name does not affect an option's place. Every line has
    // one, because TerminalNames writes it.
    return a.first.substr(a.first.find("--")) < b.first.substr(b.first.find("--"));
  });
  std::size_t width = 0;
  for (const auto& line : lines) {
    width = std::max(width, line.first.size());
  }
  std::string table;
  for (const auto& [names, help] : lines) {
    // Names are padded to the widest entry before three spaces and the help: "  -t, --template
    // string" has 23 characters, so "      --dry" with 11 gets 12 more spaces.
    table += fmt::format("{:<{}}   {}\n", names, width, help);
  }
  return table;
}

// The pointers lead into tree.commands, so the tree must outlive the result; sorting them leaves
// the registration order in the tree as it was.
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

// The root's long description.
std::string VisitDocs() {
  return fmt::format("Visit {} for help", core::settings::DocsUrl());
}

// Text as roff prints it: a backslash stays a backslash, a hyphen is a minus
// sign (so names copied from the page can be typed), and a line never starts
// as a request.
std::string Roff(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\') {
      escaped += "\\e";
    } else if (c == '-') {
      escaped += "\\-";
    } else {
      escaped += c;
    }
  }
  // Done after the loop, so that the backslash of the zero-width \& is not itself escaped. It
  // hides a leading dot or quote from roff without printing anything.
  if (escaped.starts_with('.') || escaped.starts_with('\'')) {
    escaped.insert(0, "\\&");
  }
  return escaped;
}

// A tagged paragraph per option, in the order of the terminal's tables.
std::string RoffFlags(std::vector<FlagText> flags) {
  // Sorts its own copy, which is why the flags are taken by value.
  std::sort(flags.begin(), flags.end(),
            [](const FlagText& a, const FlagText& b) { return a.longName < b.longName; });
  std::string text;
  for (const FlagText& flag : flags) {
    text += ".TP\n";
    if (!flag.shortName.empty()) {
      text += fmt::format("\\fB\\-{}\\fR, ", Roff(flag.shortName));
    }
    text += fmt::format("\\fB\\-\\-{}\\fR{}\n{}\n", Roff(flag.longName),
                        flag.takesValue ? " \\fIstring\\fR" : "", Roff(flag.help));
  }
  return text;
}

std::string RoffCommand(const CommandEntry& command) {
  // Relies on use beginning with the command's name. For "create <name>" the rest is " <name>",
  // and its leading space is what separates the two in the heading.
  const std::string arguments = command.use.substr(command.name.size());
  std::string text = fmt::format(".TP\n\\fBvelm {}\\fR{}\n{}\n", Roff(command.name), Roff(arguments),
                                 Roff(command.shortText));
  if (!command.options.empty()) {
    // .RS and .RE indent the option paragraphs below their command; without the closing .RE the
    // next command would be indented as well.
    text += ".RS\n" + RoffFlags(LocalFlags(command)) + ".RE\n";
  }
  return text;
}

}  // namespace

std::string RootUsage(const TreeDescription& tree) {
  std::vector<FlagText> flags = GlobalFlags(tree);
  // Help and version are not part of tree.globals, so they are added by hand; FlagTable then sorts
  // them in among the others.
  flags.push_back(HelpFlag("velm"));
  flags.push_back(VersionFlag());

  // The least width of the name column; a longer visible name widens it for all rows.
  std::size_t nameWidth = 11;
  const auto visible = VisibleSorted(tree);
  for (const CommandEntry* command : visible) {
    nameWidth = std::max(nameWidth, command->name.size());
  }
  std::string commandList;
  for (const CommandEntry* command : visible) {
    commandList += fmt::format("  {:<{}} {}\n", command->name, nameWidth, command->shortText);
  }
  // Both lists already end each row with a line break, so the one after each placeholder makes the
  // blank line between sections.
  return fmt::format(
      "Usage:\n  velm [flags]\n  velm [command]\n\nAvailable Commands:\n{}\nFlags:\n{}\n"
      "Use \"velm [command] --help\" for more information about a command.\n",
      commandList, FlagTable(flags));
}

std::string RootHelp(const TreeDescription& tree) {
  return fmt::format("{}\n\n{}", VisitDocs(), RootUsage(tree));
}

std::string CommandUsage(const TreeDescription& tree, const CommandEntry& command) {
  std::vector<FlagText> flags = LocalFlags(command);
  // Added to the command's own flags, so --help is listed under Flags and not under Global Flags.
  flags.push_back(HelpFlag(command.name));
  return fmt::format("Usage:\n  velm {} [flags]\n\nFlags:\n{}\nGlobal Flags:\n{}", command.use,
                     FlagTable(flags), FlagTable(GlobalFlags(tree)));
}

std::string CommandHelp(const TreeDescription& tree, const CommandEntry& command) {
  return fmt::format("{}\n\n{}", command.shortText, CommandUsage(tree, command));
}

std::string ManPage(const TreeDescription& tree) {
  std::string commands;
  for (const CommandEntry* command : VisibleSorted(tree)) {
    commands += RoffCommand(*command);
  }
  // Plain texts pass through Roff on their way in, but commands and flags must not: they already
  // hold requests and font changes, which a second escaping would print literally. Both end in a
  // line break, or are empty, so the .SH after them starts its own line, as a request has to.
  return fmt::format(
      ".TH VELM 1 \"\" \"velm {version}\" \"User Commands\"\n"
      ".SH NAME\n"
      "velm \\- {summary}\n"
      ".SH SYNOPSIS\n"
      ".B velm\n"
      "[\\fIflags\\fR]\n"
      ".br\n"
      ".B velm\n"
      "\\fIcommand\\fR [\\fIarguments\\fR] [\\fIflags\\fR]\n"
      ".SH DESCRIPTION\n"
      "{summary}.\n"
      "{docs}.\n"
      ".PP\n"
      "Without a command, velm prints its help.\n"
      ".TP\n"
      "\\fB\\-\\-version\\fR\n"
      "{version_help}\n"
      ".SH COMMANDS\n"
      "{commands}"
      ".SH OPTIONS\n"
      "Every command takes these.\n"
      "{flags}"
      ".SH SEE ALSO\n"
      "\\fBvelm help\\fR \\fIcommand\\fR, \\fBvelm\\fR \\fIcommand\\fR \\fB\\-\\-help\\fR\n",
      fmt::arg("version", Roff(core::Version())), fmt::arg("summary", Roff(tree.summary)),
      fmt::arg("docs", Roff(VisitDocs())), fmt::arg("version_help", Roff(VersionFlag().help)),
      fmt::arg("commands", commands), fmt::arg("flags", RoffFlags(GlobalFlags(tree))));
}

}  // namespace velm::app

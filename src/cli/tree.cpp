/*
 * Builds a CLI11 parser from the command table, parses one command line with it and runs the
 * chosen command. The constructor fills two parallel structures: nodes that the parser writes
 * into, and a description that help, usage and completion texts are made from. Run then goes
 * through fixed steps: parse, answer a help request, load the configuration, check the positional
 * arguments, and call the command between the two hooks. Parser and argument errors are printed
 * with a usage text or hint and returned before the hooks run.
 */
#include "cli/tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/config.hpp"
#include "cli/errors.hpp"
#include "cli/help.hpp"
#include "cli/hooks.hpp"
#include "cli/logger.hpp"
#include "cli/settings.hpp"
#include "cli/state.hpp"

namespace velm::cli {

// ExactArgs(1) given two words yields "accepts 1 arg(s), received 2".
ArgumentRule ExactArgs(std::size_t count) {
  return [count](const std::vector<std::string>& args) -> std::optional<Error> {
    if (args.size() != count) {
      return Error(fmt::format("accepts {} arg(s), received {}", count, args.size()));
    }
    return std::nullopt;
  };
}

// An empty argument list passes, as there is no word to object to; pair it with ExactArgs when one
// is required. The rule owns copies of both parameters, so it can outlive them.
ArgumentRule OnlyValidArgs(const std::string& commandPath, std::vector<std::string> valid) {
  return
      [commandPath, valid = std::move(valid)](const std::vector<std::string>& args) -> std::optional<Error> {
        for (const std::string& arg : args) {
          if (std::find(valid.begin(), valid.end(), arg) == valid.end()) {
            return Error(fmt::format("invalid argument \"{}\" for \"{}\"", arg, commandPath));
          }
        }
        return std::nullopt;
      };
}

ArgumentRule matchAll(std::vector<ArgumentRule> rules) {
  return [rules = std::move(rules)](const std::vector<std::string>& args) -> std::optional<Error> {
    for (const ArgumentRule& rule : rules) {
      if (std::optional<Error> problem = rule(args)) {
        return problem;
      }
    }
    return std::nullopt;
  };
}

namespace {

// The switch command's own rule: it names the current channel when none is given.
std::optional<Error> ReleaseChannelRule(const std::vector<std::string>& args) {
  constexpr const char* kAsk = "You must supply a release channel argument of either latest, next or commit.";
  if (args.empty()) {
    return Error(fmt::format("{} (It is currently {})", kAsk, config::Global().GetString(config::kChannel)));
  }
  if (args.size() > 1) {
    return InvalidArgumentsError;
  }
  if (args[0] != "latest" && args[0] != "next" && args[0] != "commit") {
    return Error(fmt::format("{} (You passed {})", kAsk, args[0]));
  }
  return std::nullopt;
}

ArgumentRule RuleFor(const commands::CommandSpec& spec) {
  switch (spec.argumentRule) {
    case commands::ArgumentRule::ExactlyOneValid:
      // The count goes first: it turns away an empty list, which the second rule would accept.
      return matchAll({ExactArgs(1), OnlyValidArgs("velm " + spec.Name(), spec.validArgs)});
    case commands::ArgumentRule::ReleaseChannel:
      return ReleaseChannelRule;
    case commands::ArgumentRule::Any:
      break;
  }
  return [](const std::vector<std::string>&) -> std::optional<Error> { return std::nullopt; };
}

// The parser and the stored callbacks point into this object, so it has to stay in place after
// construction.
class CommandTree {
 public:
  CommandTree();
  Status Run(const std::vector<std::string>& args);

 private:
  // Nodes are held by unique_ptr because CLI11 keeps references to positionals and help; growing
  // the vector must not move them.
  struct Node {
    commands::CommandSpec spec;
    CLI::App* app = nullptr;
    std::vector<std::string> positionals;
    bool help = false;
  };

  // Every command takes the global options itself, rather than passing unknown
  // words up to the root, so that a positional such as a folder named "switch"
  // is never mistaken for a command.
  void AddGlobalOptions(CLI::App& app);
  void AddCommand(commands::CommandSpec spec);
  void AddBuiltins();
  void BindConfiguration();
  Status Parse(const std::vector<std::string>& args);
  Status ParseError(const Error& error, const std::string& usage);
  // The subcommand the command line chose, if any.
  [[nodiscard]] Node* ChosenNode() const;
  [[nodiscard]] std::string UsageOf(const Node* node) const;
  void RunRoot();
  [[nodiscard]] const CommandEntry& EntryFor(const Node& node) const;

  CLI::App root_{"Velm is the command line tool for interacting with Vantile", "velm"};
  TreeDescription description_;
  std::vector<std::unique_ptr<Node>> nodes_;
  bool rootHelp_ = false;
  // For each global option, its copies on the root and on every command; all of them write to the
  // one string in globalValues_.
  std::map<std::string, std::vector<CLI::Option*>> globals_;
  // A map keeps its strings in place as names are added, which the options bound to them rely on.
  std::map<std::string, std::string> globalValues_;
};

CommandTree::CommandTree() {
  root_.set_help_flag();  // help is ours, so it prints in our format
  root_.add_flag("-h,--help", rootHelp_);
  root_.add_flag("--version", state::PrintVersion, "Print the current version");
  // One command per run: once it is chosen, later words are its arguments.
  root_.require_subcommand(0, 1);
  AddGlobalOptions(root_);
  for (const commands::CommandSpec& spec : commands::Table()) {
    AddCommand(spec);
  }
  AddBuiltins();
  // Comes after the options are described, since it walks description_.globals.
  BindConfiguration();
}

void CommandTree::AddGlobalOptions(CLI::App& app) {
  // The first call, for the root, describes the options; later calls only add them to another
  // command.
  if (description_.globals.empty()) {
    description_.globals = {
        {"cache", "The folder to store all cache data", ""},
        {"config", "Config file to use instead of the OS specific defaults", ""},
        {"email", "The email to login with", ""},
        {"registry", "The registry server to connect to", settings::ProductionRegistry()},
        {"vorn", "The vorn server to connect to", settings::ProductionVorn()},
    };
  }
  for (const GlobalOption& option : description_.globals) {
    globals_[option.name].push_back(
        app.add_option("--" + option.name, globalValues_[option.name], option.help));
  }
}

void CommandTree::AddCommand(commands::CommandSpec spec) {
  auto node = std::make_unique<Node>();
  node->spec = std::move(spec);
  CLI::App* app = root_.add_subcommand(node->spec.Name(), node->spec.shortText);
  app->set_help_flag();
  app->add_flag("-h,--help", node->help);
  // Takes any number of words; how many are allowed is checked later by RuleFor.
  app->add_option("args", node->positionals);
  AddGlobalOptions(*app);
  if (node->spec.Name() == "run") {
    app->prefix_command();  // everything after the script name belongs to yarn
  }
  for (const commands::OptionSpec& option : node->spec.options) {
    // The target's type picks the kind of option: a bool pointer becomes a flag without a value,
    // any other type an option that takes one. The parser writes straight into the target.
    std::visit(
        [&](auto* target) {
          if constexpr (std::is_same_v<decltype(target), bool*>) {
            app->add_flag(option.names, *target, option.help);
          } else {
            app->add_option(option.names, *target, option.help);
          }
        },
        option.target);
  }
  node->app = app;
  description_.commands.push_back(CommandEntry{node->spec.Name(), node->spec.use, node->spec.shortText,
                                               node->spec.hidden, node->spec.options, node->spec.validArgs});
  nodes_.push_back(std::move(node));
}

void CommandTree::AddBuiltins() {
  AddCommand({.use = "completion [bash|zsh|fish|powershell]",
              .shortText = "Generate the autocompletion script for the specified shell",
              .argumentRule = commands::ArgumentRule::ExactlyOneValid,
              .validArgs = {"bash", "fish", "powershell", "zsh"},
              .run = [](const commands::Invocation& invocation) {
                // The first argument exists because the ExactlyOneValid rule has passed before run
                // is called.
                Logger::Print(*CompletionScript(invocation.args.at(0)));
              }});
  AddCommand({.use = "help [command]",
              .shortText = "Help about any command",
              .run = [this](const commands::Invocation& invocation) {
                // With no argument nothing matches, so plain help prints the root text without the
                // unknown topic line.
                const auto found = std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& node) {
                  return !invocation.args.empty() && node->spec.Name() == invocation.args[0];
                });
                if (found == nodes_.end()) {
                  if (!invocation.args.empty()) {
                    Logger::Print(fmt::format("Unknown help topic \"{}\"\n", invocation.args[0]));
                  }
                  Logger::Print(RootHelp(description_));
                  return;
                }
                Logger::Print(CommandHelp(description_, EntryFor(**found)));
              }});
  AddCommand({.use = "__complete [command-line]",
              .shortText = "Request shell completion choices for the specified command-line",
              .hidden = true,
              .run = [this](const commands::Invocation& invocation) {
                Logger::Print(CompleteRequest(description_, invocation.args));
              }});
}

void CommandTree::BindConfiguration() {
  config::Store& store = config::Global();
  store.SetDefault(config::kChannel, "latest");
  for (const GlobalOption& option : description_.globals) {
    if (option.name == "config") {
      continue;  // names the file itself, it is no setting
    }
    store.SetDefault(option.name, option.defaultValue);
    // Answers only when the option was given, before or after the command name: velm --registry X
    // build and velm build --registry X both yield X. The callback uses this tree, so the store
    // may call it only while the tree exists.
    store.BindFlag(option.name, [this, name = option.name]() -> std::optional<std::string> {
      const auto& options = globals_.at(name);
      if (std::none_of(options.begin(), options.end(),
                       [](const CLI::Option* given) { return given->count() > 0; })) {
        return std::nullopt;
      }
      return globalValues_.at(name);
    });
  }
}

const CommandEntry& CommandTree::EntryFor(const Node& node) const {
  // The result is dereferenced unchecked: AddCommand adds an entry for each node, so the name is
  // found.
  return *std::find_if(description_.commands.begin(), description_.commands.end(),
                       [&](const CommandEntry& entry) { return entry.name == node.spec.Name(); });
}

Status CommandTree::ParseError(const Error& error, const std::string& usage) {
  Logger::Print(fmt::format("Error: {}\n{}\n", error.Text(), usage));
  return Fail(error);
}

CommandTree::Node* CommandTree::ChosenNode() const {
  // The parser allows one subcommand at most, so the first parsed node is the choice.
  const auto chosen =
      std::find_if(nodes_.begin(), nodes_.end(), [](const auto& node) { return node->app->parsed(); });
  return chosen == nodes_.end() ? nullptr : chosen->get();
}

std::string CommandTree::UsageOf(const Node* node) const {
  return node != nullptr ? CommandUsage(description_, EntryFor(*node)) : RootUsage(description_);
}

Status CommandTree::Parse(const std::vector<std::string>& args) {
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    // ExtrasError is itself a ParseError, so its handler has to stand before the general one.
    root_.parse(reversed);
  } catch (const CLI::ExtrasError&) {
    if (const Node* chosen = ChosenNode()) {
      return ParseError(Error("unknown arguments for \"velm " + chosen->spec.Name() + "\""), UsageOf(chosen));
    }
    // The first word without a leading dash is taken for the command: velm biuld app names biuld.
    const auto word =
        std::find_if(args.begin(), args.end(), [](const std::string& a) { return !a.starts_with("-"); });
    return ParseError(
        Error(fmt::format("unknown command \"{}\" for \"velm\"", word == args.end() ? "" : *word)),
        "Run 'velm --help' for usage.");
  } catch (const CLI::ParseError& failure) {
    return ParseError(Error(failure.what()), UsageOf(ChosenNode()));
  }
  state::cfgFile = globalValues_.at("config");
  return {};
}

Status CommandTree::Run(const std::vector<std::string>& args) {
  if (Status parsed = Parse(args); !parsed) {
    return parsed;
  }
  Node* chosen = ChosenNode();
  if (chosen == nullptr) {
    RunRoot();
    return {};
  }
  // Answered before the configuration is loaded and the arguments are checked, so help works
  // without either.
  if (chosen->help) {
    Logger::Print(CommandHelp(description_, EntryFor(*chosen)));
    return {};
  }
  config::initConfig(state::cfgFile);
  commands::Invocation invocation{chosen->spec.Name(), chosen->positionals};
  if (invocation.name == "run") {
    // The parser stops at the first option it does not know and leaves the rest here: velm run
    // start --port 1 has start as positional and --port 1 remaining, joined again in the typed
    // order.
    const std::vector<std::string> rest = chosen->app->remaining();
    invocation.args.insert(invocation.args.end(), rest.begin(), rest.end());
  }
  // The rule comes after initConfig, as the channel rule reads the configuration, and before the
  // hooks, so a refused command never has its working directory resolved.
  if (std::optional<Error> problem = RuleFor(chosen->spec)(invocation.args)) {
    return ParseError(*problem, UsageOf(chosen));
  }
  // The pre-run hook sets the working directory that commands may rely on, and ends the process
  // when it finds none; the post-run hook may exit as well, when an unrecoverable error was
  // reported.
  preRunAll(invocation);
  chosen->spec.run(invocation);
  postRunAll(invocation);
  return {};
}

// The root itself runs between the hooks like any command; its help flag
// does not, as no command runs then.
void CommandTree::RunRoot() {
  if (rootHelp_) {
    Logger::Print(RootHelp(description_));
    return;
  }
  config::initConfig(state::cfgFile);
  // No arguments, so the pre-run hook has no directory to pass on.
  const commands::Invocation invocation{"velm", {}};
  preRunAll(invocation);
  if (state::PrintVersion) {
    Logger::Println(state::Version());
  } else {
    Logger::Print(RootHelp(description_));
  }
  postRunAll(invocation);
}

}  // namespace

Status RunCommandLine(const std::vector<std::string>& args) {
  CommandTree tree;
  return tree.Run(args);
}

}  // namespace velm::cli

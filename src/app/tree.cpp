#include "app/tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>

#include <CLI/CLI.hpp>

#include "app/help.hpp"
#include "app/hooks.hpp"
#include "config/store.hpp"
#include "configuration/configuration.hpp"
#include "core/build_info.hpp"
#include "core/errors.hpp"
#include "core/logger.hpp"
#include "core/settings.hpp"

namespace velm::app {

namespace {

// The shells' completion scripts ask through this hidden command.
constexpr const char* kCompletionRequest = "__complete";

bool IsFlag(const std::string& word) {
  return word.size() > 1 && word.starts_with('-');
}

// The parser's own words for a flag it does not know, as on every command
// line tool of this family: "unknown flag: --bogus", "unknown shorthand flag:
// 'z' in -z".
Error UnknownFlag(const std::string& word) {
  if (word.starts_with("--")) {
    return Error("unknown flag: " + word.substr(0, word.find('=')));
  }
  return Error(fmt::format("unknown shorthand flag: '{}' in {}", word[1], word));
}

Error FlagNeedsAnArgument(const std::string& word) {
  if (word.starts_with("--")) {
    return Error("flag needs an argument: " + word);
  }
  return Error(fmt::format("flag needs an argument: '{}' in {}", word.size() > 1 ? word[1] : '?', word));
}

// Every rule passes: a command without a rule of its own takes any arguments.
std::optional<Error> AnyArguments(const commands::Invocation& /*invocation*/) {
  return std::nullopt;
}

class CommandTree {
 public:
  explicit CommandTree(core::App& app);
  Status Run(const std::vector<std::string>& args);
  [[nodiscard]] const TreeDescription& Description() const { return description_; }

 private:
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
  void AddOptions(Node& node);
  void AddBuiltins();
  void BindConfiguration();
  Status Parse(const std::vector<std::string>& args);
  Status ParseError(const Error& error, const std::string& usage);
  // The subcommand the command line chose, if any.
  [[nodiscard]] Node* ChosenNode() const;
  [[nodiscard]] std::string UsageOf(const Node* node) const;
  void RunRoot();
  [[nodiscard]] const Node& NodeNamed(const std::string& name) const;
  [[nodiscard]] const CommandEntry& EntryFor(const Node& node) const;

  void RunCommand(const commands::CommandSpec& spec, commands::Invocation invocation);

  core::App& app_;
  CLI::App root_{"Velm is the command line tool for interacting with Vantile", "velm"};
  bool printVersion_ = false;
  TreeDescription description_;
  std::vector<std::unique_ptr<Node>> nodes_;
  bool rootHelp_ = false;
  std::map<std::string, std::vector<CLI::Option*>> globals_;
  std::map<std::string, std::string> globalValues_;
};

CommandTree::CommandTree(core::App& app) : app_(app) {
  description_.summary = root_.get_description();
  root_.set_help_flag();  // help is ours, so it prints in our format
  root_.add_flag("-h,--help", rootHelp_);
  root_.add_flag("--version", printVersion_, "Print the current version");
  // One command per run: once it is chosen, later words are its arguments.
  root_.require_subcommand(0, 1);
  AddGlobalOptions(root_);
  for (const commands::CommandSpec& spec : commands::Table()) {
    AddCommand(spec);
  }
  AddBuiltins();
  BindConfiguration();
}

void CommandTree::AddGlobalOptions(CLI::App& app) {
  if (description_.globals.empty()) {
    description_.globals = {
        {"cache", "The folder to store all cache data", ""},
        {"config", "Config file to use instead of the OS specific defaults", ""},
        {"email", "The email to login with", ""},
        {"registry", "The registry server to connect to", core::settings::ProductionRegistry()},
        {"vorn", "The vorn server to connect to", core::settings::ProductionVorn()},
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
  if (node->spec.passesWordsToChild) {
    app->prefix_command();
  }
  // A run parses one command: its options are made once it is chosen, so a
  // start-up, a Tab above all, pays for no other command's options.
  app->preparse_callback([this, chosen = node.get()](std::size_t /*words*/) { AddOptions(*chosen); });
  node->app = app;
  description_.commands.push_back(CommandEntry{node->spec.Name(), node->spec.use, node->spec.shortText,
                                               node->spec.hidden, node->spec.options, node->spec.validArgs});
  nodes_.push_back(std::move(node));
}

void CommandTree::AddOptions(Node& node) {
  CLI::App& app = *node.app;
  app.add_flag("-h,--help", node.help);
  app.add_option("args", node.positionals);
  AddGlobalOptions(app);
  for (const commands::OptionSpec& option : node.spec.options) {
    std::visit(
        [&](auto* target) {
          if constexpr (std::is_same_v<decltype(target), bool*>) {
            app.add_flag(option.names, *target, option.help);
          } else {
            app.add_option(option.names, *target, option.help);
          }
        },
        option.target);
  }
}

void CommandTree::AddBuiltins() {
  const std::vector<std::string> shells = {"bash", "fish", "powershell", "zsh"};
  AddCommand({.use = "completion [bash|zsh|fish|powershell]",
              .shortText = "Generate the autocompletion script for the specified shell",
              .argumentRule = commands::matchAll(
                  {commands::ExactArgs(1), commands::OnlyValidArgs("velm completion", shells)}),
              .validArgs = shells,
              .run = [](const commands::Invocation& invocation) {
                core::Logger::Print(*CompletionScript(invocation.args.at(0)));
              }});
  AddCommand({.use = "help [command]",
              .shortText = "Help about any command",
              .run = [this](const commands::Invocation& invocation) {
                const auto found = std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& node) {
                  return !invocation.args.empty() && node->spec.Name() == invocation.args[0];
                });
                if (found == nodes_.end()) {
                  if (!invocation.args.empty()) {
                    core::Logger::Print(fmt::format("Unknown help topic \"{}\"\n", invocation.args[0]));
                  }
                  core::Logger::Print(RootHelp(description_));
                  return;
                }
                core::Logger::Print(CommandHelp(description_, EntryFor(**found)));
              }});
  AddCommand({.use = fmt::format("{} [command-line]", kCompletionRequest),
              .shortText = "Request shell completion choices for the specified command-line",
              .hidden = true,
              .skipsHooks = true,  // it runs on every Tab: no session, no upload, no lookup
              .run = [this](const commands::Invocation& invocation) {
                core::Logger::Print(CompleteRequest(description_, invocation.args));
              }});
}

void CommandTree::BindConfiguration() {
  config::Store& store = app_.Config();
  store.SetDefault(config::kChannel, "latest");
  for (const GlobalOption& option : description_.globals) {
    if (option.name == "config") {
      continue;  // names the file itself, it is no setting
    }
    store.SetDefault(option.name, option.defaultValue);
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

const CommandTree::Node& CommandTree::NodeNamed(const std::string& name) const {
  return **std::find_if(nodes_.begin(), nodes_.end(),
                        [&](const auto& node) { return node->spec.Name() == name; });
}

const CommandEntry& CommandTree::EntryFor(const Node& node) const {
  return *std::find_if(description_.commands.begin(), description_.commands.end(),
                       [&](const CommandEntry& entry) { return entry.name == node.spec.Name(); });
}

Status CommandTree::ParseError(const Error& error, const std::string& usage) {
  core::Logger::Print(fmt::format("Error: {}\n{}\n", error.Text(), usage));
  return Fail(error);
}

CommandTree::Node* CommandTree::ChosenNode() const {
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
    root_.parse(reversed);
  } catch (const CLI::ExtrasError&) {
    const Node* chosen = ChosenNode();
    const std::vector<std::string> extras = chosen != nullptr ? chosen->app->remaining() : root_.remaining();
    const std::string word = extras.empty() ? std::string() : extras.front();
    if (IsFlag(word)) {
      return ParseError(UnknownFlag(word), UsageOf(chosen));
    }
    return ParseError(Error(fmt::format("unknown command \"{}\" for \"velm{}\"", word,
                                        chosen != nullptr ? " " + chosen->spec.Name() : "")),
                      "Run 'velm --help' for usage.");
  } catch (const CLI::ArgumentMismatch&) {
    // Only the last option can run out of words for its value.
    const auto flag = std::find_if(args.rbegin(), args.rend(), IsFlag);
    return ParseError(FlagNeedsAnArgument(flag == args.rend() ? std::string() : *flag),
                      UsageOf(ChosenNode()));
  } catch (const CLI::ParseError& failure) {
    return ParseError(Error(failure.what()), UsageOf(ChosenNode()));
  }
  return {};
}

Status CommandTree::Run(const std::vector<std::string>& args) {
  // A completion request's words are a command line being typed: "--", "-h"
  // and half-typed flags are what it completes, never options for the parser.
  if (!args.empty() && args.front() == kCompletionRequest) {
    configuration::initConfig("");
    RunCommand(NodeNamed(kCompletionRequest).spec,
               commands::Invocation{kCompletionRequest, {args.begin() + 1, args.end()}, app_});
    return {};
  }
  if (Status parsed = Parse(args); !parsed) {
    return Fail(parsed.error());
  }
  Node* chosen = ChosenNode();
  if (chosen == nullptr) {
    RunRoot();
    return {};
  }
  if (chosen->help) {
    core::Logger::Print(CommandHelp(description_, EntryFor(*chosen)));
    return {};
  }
  commands::Invocation invocation{chosen->spec.Name(), chosen->positionals, app_};
  if (chosen->spec.passesWordsToChild) {
    const std::vector<std::string> rest = chosen->app->remaining();
    invocation.args.insert(invocation.args.end(), rest.begin(), rest.end());
  }
  const commands::ArgumentRule& rule = chosen->spec.argumentRule ? chosen->spec.argumentRule : AnyArguments;
  // Whether the words fit does not depend on the configuration; what a
  // refusal says may (the current channel), so it is asked again after.
  if (!rule(invocation)) {
    askToolsEarly(chosen->spec, invocation);
  }
  configuration::initConfig(globalValues_.at("config"));
  if (std::optional<Error> problem = rule(invocation)) {
    return ParseError(*problem, UsageOf(chosen));
  }
  RunCommand(chosen->spec, std::move(invocation));
  return {};
}

void CommandTree::RunCommand(const commands::CommandSpec& spec, commands::Invocation invocation) {
  if (spec.skipsHooks) {
    spec.run(invocation);
    return;
  }
  preRunAll(spec, invocation);
  spec.run(invocation);
  postRunAll(invocation);
}

// The root runs between the hooks like any command, its version flag
// included; only its help leaves them out, as every command's help does.
void CommandTree::RunRoot() {
  if (rootHelp_) {
    core::Logger::Print(RootHelp(description_));
    return;
  }
  configuration::initConfig(globalValues_.at("config"));
  const commands::CommandSpec root{
      .use = "velm", .shortText = "", .run = [this](const commands::Invocation& /*invocation*/) {
        if (printVersion_) {
          core::Logger::Println(core::Version());
          return;
        }
        core::Logger::Print(RootHelp(description_));
      }};
  RunCommand(root, commands::Invocation{"velm", {}, app_});
}

}  // namespace

Status RunCommandLine(const std::vector<std::string>& args, core::App& app) {
  CommandTree tree(app);
  return tree.Run(args);
}

TreeDescription DescribeCommandTree(core::App& app) {
  return CommandTree(app).Description();
}

}  // namespace velm::app

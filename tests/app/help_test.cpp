#include "app/help.hpp"

#include <gtest/gtest.h>

namespace velm::app {
namespace {

TreeDescription SmallTree() {
  static std::string templateName = "electron";
  static bool dry = false;
  TreeDescription tree;
  tree.commands = {
      {"switch-vorn",
       "switch-vorn [local|production]",
       "Switch between the vorn instances.",
       false,
       {},
       {"local", "production"}},
      {"init",
       "init [working directory]",
       "Create a new project from the latest template",
       false,
       {{"-t,--template", "The template name", &templateName}, {"--dry", "Run in dry mode", &dry}},
       {}},
      {"renderer", "renderer", "Prints information about this velm installation", true, {}, {}},
  };
  tree.globals = {{"registry", "The registry server to connect to", "https://registry.example/"}};
  return tree;
}

TEST(Help, RootListsVisibleCommandsAlphabeticallyAndHidesHiddenOnes) {
  const std::string help = RootHelp(SmallTree());
  EXPECT_NE(help.find("Visit "), std::string::npos);
  const auto init = help.find("  init ");
  const auto switchVorn = help.find("  switch-vorn ");
  ASSERT_NE(init, std::string::npos);
  ASSERT_NE(switchVorn, std::string::npos);
  EXPECT_LT(init, switchVorn);
  EXPECT_EQ(help.find("renderer"), std::string::npos);
  EXPECT_NE(
      help.find(
          "--registry string   The registry server to connect to (default \"https://registry.example/\")"),
      std::string::npos);
}

TEST(Help, CommandUsageShowsLocalAndGlobalFlags) {
  const TreeDescription tree = SmallTree();
  const std::string usage = CommandUsage(tree, tree.commands[1]);
  EXPECT_NE(usage.find("velm init [working directory] [flags]"), std::string::npos);
  EXPECT_NE(usage.find("-t, --template string"), std::string::npos);
  EXPECT_NE(usage.find("(default \"electron\")"), std::string::npos);
  EXPECT_NE(usage.find("--dry"), std::string::npos);
  EXPECT_NE(usage.find("Global Flags:"), std::string::npos);
}

TEST(Completion, ScriptsExistForTheFourShellsOnly) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    const Result<std::string> script = CompletionScript(shell);
    ASSERT_TRUE(script.has_value()) << shell;
    EXPECT_NE(script->find("__complete"), std::string::npos) << shell;
  }
  EXPECT_FALSE(CompletionScript("tcsh").has_value());
}

TEST(Completion, AnswersDependOnWhereTheCursorIs) {
  const TreeDescription tree = SmallTree();
  struct Case {
    std::vector<std::string> words;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {{"sw"}, "switch-vorn\tSwitch between the vorn instances.\n:4\n"},
      {{"switch-vorn", ""}, "local\nproduction\n:4\n"},
      {{"switch-vorn", "p"}, "production\n:4\n"},
      {{"switch-vorn", "local", ""}, ":4\n"},
      {{"init", "--t"}, "--template\tThe template name\n:4\n"},
      {{"init", "--template", ""}, ":0\n"},
      {{"--registry", "x", "in"}, "init\tCreate a new project from the latest template\n:4\n"},
      {{"init", ""}, ":0\n"},
      {{"rend"}, ":4\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompleteRequest(tree, c.words), c.answer) << c.words.back();
  }
}

}  // namespace
}  // namespace velm::app

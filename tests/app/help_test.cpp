/*
 * Checks the texts made from a description of the command tree: root help, usage of one command,
 * shell completion and the manual page. SmallTree supplies a fixed description with unsorted
 * commands, one of them hidden, so that sorting and hiding become visible. The long texts are
 * searched for fragments, while completion answers are compared whole. The last test takes its
 * description from an App instead, which ties the manual to the commands that a run parses.
 */
#include "app/help.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/tree.hpp"
#include "core/app.hpp"

namespace velm::app {
namespace {

TreeDescription SmallTree() {
  // The flags below keep pointers to these two variables, so they must outlive the call, hence
  // static. The type pointed to also shapes the output: the string flag shows a value and the
  // default "electron", the bool flag neither.
  static std::string templateName = "electron";
  static bool dry = false;
  TreeDescription tree;
  // The commands are deliberately out of alphabetical order. Tests pick them by position, 0 for
  // switch-vorn and 1 for init, so a new entry belongs at the end.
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
  tree.summary = "Velm is the command line tool for interacting with Vantile";
  return tree;
}

TEST(Help, RootListsVisibleCommandsAlphabeticallyAndHidesHiddenOnes) {
  const std::string help = RootHelp(SmallTree());
  EXPECT_NE(help.find("Visit "), std::string::npos);
  // The spaces around the name match a row of the command list and not the same word inside a
  // description.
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
    // The scripts hold no list of commands to compare. What matters is that they call back through
    // __complete, the hidden command.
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
  // The last word is the one being completed, and an empty one means that the cursor stands after
  // a space. The value x of --registry is skipped, so "in" is still read as a command. A second
  // argument after "local" gets no suggestions, and neither does the hidden renderer.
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

TEST(Manual, HasTheRootTheVisibleCommandsAndTheirOptions) {
  const std::string page = ManPage(SmallTree());
  EXPECT_TRUE(page.starts_with(".TH VELM 1 "));
  EXPECT_NE(page.find(".SH NAME\nvelm \\- Velm is the command line tool for interacting with Vantile\n"),
            std::string::npos);
  EXPECT_NE(
      page.find(
          ".TP\n\\fBvelm init\\fR [working directory]\nCreate a new project from the latest template\n"),
      std::string::npos);
  // In the page's markup a literal hyphen is written \- and \fB, \fI and \fR switch to bold,
  // italic and back. The doubled backslashes are only C++ escaping.
  EXPECT_NE(
      page.find(
          "\\fB\\-t\\fR, \\fB\\-\\-template\\fR \\fIstring\\fR\nThe template name (default \"electron\")\n"),
      std::string::npos);
  EXPECT_NE(page.find("\\fB\\-\\-dry\\fR\nRun in dry mode\n"), std::string::npos);
  EXPECT_NE(page.find("\\fBvelm switch\\-vorn\\fR [local|production]\n"), std::string::npos);
  EXPECT_NE(page.find("\\fB\\-\\-registry\\fR \\fIstring\\fR\n"
                      "The registry server to connect to (default \"https://registry.example/\")\n"),
            std::string::npos);
  EXPECT_EQ(page.find("renderer"), std::string::npos);
}

TEST(Manual, TextNeverBecomesARequest) {
  TreeDescription tree = SmallTree();
  // A line that starts with a dot is a request in roff, and .so would read in another file. The
  // description must therefore come out with \& in front, which prints nothing but moves the dot
  // from the start of the line, and its backslash must become \e.
  tree.commands[0].shortText = ".so /etc/passwd and a \\ backslash";
  const std::string page = ManPage(tree);
  EXPECT_NE(page.find("\n\\&.so /etc/passwd and a \\e backslash\n"), std::string::npos);
  EXPECT_EQ(page.find("\n.so "), std::string::npos);
}

TEST(Manual, DescribesTheTreeARunParses) {
  core::ScopedApp app;
  const TreeDescription tree = DescribeCommandTree(*app);
  EXPECT_EQ(tree.summary, "Velm is the command line tool for interacting with Vantile");
  const auto named = [&](const std::string& name) {
    return std::find_if(tree.commands.begin(), tree.commands.end(),
                        [&](const CommandEntry& command) { return command.name == name; });
  };
  // Each search is checked against end() first, because the hidden flag is read through the
  // iterator further down.
  ASSERT_NE(named("upgrade"), tree.commands.end());
  ASSERT_NE(named("completion"), tree.commands.end());
  ASSERT_NE(named("__complete"), tree.commands.end());
  EXPECT_TRUE(named("__complete")->hidden);
  const std::string page = ManPage(tree);
  EXPECT_NE(page.find("\\fBvelm upgrade\\fR [working directory]\n"), std::string::npos);
  EXPECT_NE(page.find("\\fB\\-y\\fR, \\fB\\-\\-yes\\fR\nBypass user confirmation\n"), std::string::npos);
  // The command is in the tree, as shown above, so its absence here comes from the hidden flag and
  // not from a missing entry.
  EXPECT_EQ(page.find("__complete"), std::string::npos);
}

}  // namespace
}  // namespace velm::app

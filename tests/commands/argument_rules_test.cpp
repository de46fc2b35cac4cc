/*
 * Runs combined argument rules on made-up argument lists inside a fresh application and compares
 * the returned error, if there is one, with the expected text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/command.hpp"
#include "core/app.hpp"

namespace velm::commands {
namespace {

std::optional<Error> Check(const ArgumentRule& rule, std::vector<std::string> args) {
  core::ScopedApp app;
  // `app` is a local of this helper, so it stays alive until the rule has returned.
  return rule(Invocation{.name = "test", .args = std::move(args), .app = *app});
}

TEST(ArgumentRules, CountIsCheckedBeforeTheValidList) {
  const ArgumentRule rule =
      matchAll({ExactArgs(1), OnlyValidArgs("velm switch-registry", {"staging", "production"})});
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> problem;
  };
  const std::vector<Case> cases = {
      {{}, "accepts 1 arg(s), received 0"},
      {{"staging", "production"}, "accepts 1 arg(s), received 2"},
      {{"nightly"}, "invalid argument \"nightly\" for \"velm switch-registry\""},
      {{"staging"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Error> problem = Check(rule, c.args);
    // Stops at a mismatch, because `*c.problem` below may only be read when both sides hold an
    // error.
    ASSERT_EQ(problem.has_value(), c.problem.has_value()) << c.args.size();
    if (problem) {
      EXPECT_EQ(problem->Text(), *c.problem);
    }
  }
}

TEST(ArgumentRules, MatchAllOfNothingAcceptsAnything) {
  // With no rules in the list there is nothing that could object.
  EXPECT_FALSE(Check(matchAll({}), {"a", "b"}).has_value());
}

}  // namespace
}  // namespace velm::commands

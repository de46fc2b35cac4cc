/*
 * Checks what a build with no identity stamped into it reports: placeholder values for its version
 * and commit, and in an analytics session a marker text in place of the version.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "analytics/invocation.hpp"
#include "core/app.hpp"
#include "core/build_info.hpp"
#include "support/isolated_environment.hpp"
#include "support/scoped_environment.hpp"

TEST(BuildIdentity, ABuildWithoutIdentityReportsDevAndNone) {
  EXPECT_EQ(velm::core::Version(), "dev");
  EXPECT_EQ(velm::core::Commit(), "none");
}

TEST(BuildIdentity, ASessionOfABuildWithoutIdentitySaysSo) {
  const velm::testing::IsolatedEnvironment env;
  const std::map<std::string, std::optional<std::string>> variables(env.Variables().begin(),
                                                                    env.Variables().end());
  const velm::testing::ScopedEnvironment scoped(variables);
  // Created after the variables are set, and destroyed before they are restored, since locals end
  // in reverse order.
  velm::core::ScopedApp app;

  const auto session = velm::analytics::startSession("version", env.WorkDir(), /*projectExists=*/true);

  EXPECT_EQ(session->Fields().VelmVersion, "errored-getting-velm-version");
}

#include <gtest/gtest.h>

#include "cli/state.hpp"

TEST(BuildIdentity, ABuildWithoutIdentityReportsDevAndNone) {
  EXPECT_EQ(velm::state::Version(), "dev");
  EXPECT_EQ(velm::state::Commit(), "none");
}

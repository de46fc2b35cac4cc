#include <gtest/gtest.h>

#include "core/build_info.hpp"

TEST(BuildIdentity, ABuildWithoutIdentityReportsDevAndNone) {
  EXPECT_EQ(velm::core::Version(), "dev");
  EXPECT_EQ(velm::core::Commit(), "none");
}

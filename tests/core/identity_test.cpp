#include <gtest/gtest.h>

#include "core/build_info.hpp"

TEST(BuildIdentity, AStampedBuildReportsItsVersionAndRevision) {
  EXPECT_EQ(velm::core::Version(), "v1.0.0");
  const std::string& commit = velm::core::Commit();
  // A checkout stamps its full hash; a build from an exported tree has none.
  if (commit != "none") {
    EXPECT_EQ(commit.size(), 40U) << commit;
    EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos) << commit;
  }
}

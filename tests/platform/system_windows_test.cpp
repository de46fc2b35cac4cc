/*
 * Checks the machine facts on Windows against the running system, with exact values where they are
 * fixed and shapes where they vary.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/system.hpp"

namespace velm::platform {
namespace {

TEST(WindowsSystemTest, DescribesThisMachineAndProcess) {
  EXPECT_GE(LogicalCpus(), 1U);
  EXPECT_GT(TotalMemoryBytes(), 64U << 20U);
  EXPECT_EQ(ProcessId(), static_cast<int>(::GetCurrentProcessId()));
  EXPECT_EQ(OsName(), "windows");
  EXPECT_EQ(ArchName(), "amd64");
}

TEST(WindowsSystemTest, NamesTheLocaleAsLanguageAndTerritory) {
  const std::string locale = Locale();
  ASSERT_FALSE(locale.empty());
  // A dot would mean an encoding suffix, as in "en_US.UTF-8".
  EXPECT_TRUE(locale == "C" || (locale.size() >= 2 && locale.find('.') == std::string::npos)) << locale;
}

TEST(WindowsSystemTest, TheHostIdIsTheMachinesOwnAndStable) {
  const std::optional<std::string> id = HostId();
  ASSERT_TRUE(id.has_value()) << "every Windows installation has a MachineGuid";
  // A GUID without braces is 32 hex digits and four hyphens, 36 characters.
  EXPECT_EQ(id->size(), 36U) << *id;
  EXPECT_EQ(HostId(), id);
}

}  // namespace
}  // namespace velm::platform

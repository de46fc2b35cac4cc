/*
 * Checks what the program reports about its machine: platform names, size, process id, locale,
 * battery and host id. The locale, battery and host id tests build their own environment or
 * folders, so their answers don't depend on the machine. The rest compare with the build's macros,
 * a loose floor or the system's own call.
 */
#include "platform/system.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/system_detail.hpp"
#include "scoped.hpp"

namespace velm::platform {
namespace {

using testing::ScopedEnvironment;
using testing::TempFolder;

TEST(SystemTest, NamesThisBuildsPlatform) {
#if defined(__linux__)
  EXPECT_EQ(OsName(), "linux");
#endif
#if defined(__x86_64__)
  EXPECT_EQ(ArchName(), "amd64");
#elif defined(__aarch64__)
  EXPECT_EQ(ArchName(), "arm64");
#endif
}

TEST(SystemTest, MachineFactsArePlausible) {
  EXPECT_GE(LogicalCpus(), 1U);
  // A floor of 64 MiB (67,108,864 bytes): low enough for any likely test machine, yet it catches
  // zero.
  EXPECT_GT(TotalMemoryBytes(), 64ULL << 20);
  EXPECT_EQ(ProcessId(), getpid());
}

TEST(SystemTest, LocaleFollowsTheCLibrarysOrder) {
  struct Case {
    std::map<std::string, std::optional<std::string>> environment;
    const char* expected;
  };
  // The rows drop one source after another. An empty value counts as not set: in the second row
  // the empty LC_ALL gives way to LC_MESSAGES. With nothing usable left, the answer is "C".
  const Case cases[] = {
      {{{"LC_ALL", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "en_GB.UTF-8"}}, "de_DE.UTF-8"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "en_GB.UTF-8"}}, "fr_FR.UTF-8"},
      {{{"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "en_GB.UTF-8"}}, "en_GB.UTF-8"},
      {{{"LC_ALL", std::nullopt}, {"LC_MESSAGES", ""}, {"LANG", std::nullopt}}, "C"},
  };
  for (const Case& c : cases) {
    const ScopedEnvironment scoped(c.environment);
    EXPECT_EQ(Locale(), c.expected);
  }
}

TEST(SystemTest, BatteryIsAnyPowerSupplyOfTypeBattery) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> types;  // supply folder -> content of its "type" file
    bool expected;
  };
  const Case cases[] = {
      {"laptop", {{"AC", "Mains\n"}, {"BAT0", "Battery\n"}}, true},
      {"desktop", {{"AC", "Mains\n"}, {"ucsi-source-psy-1", "USB\n"}}, false},
      {"no supplies", {}, false},
  };
  for (const Case& c : cases) {
    // A new root for each row, or the laptop's BAT0 would still be there for the desktop row.
    const TempFolder root;
    for (const auto& [supply, type] : c.types) {
      root.Write(std::filesystem::path(supply) / "type", type);
    }
    EXPECT_EQ(detail::HasBatteryUnder(root.Path()), c.expected) << c.name;
  }
  // A missing folder means no battery, not a failure.
  EXPECT_FALSE(detail::HasBatteryUnder("/nonexistent/power_supply"));
}

TEST(SystemTest, HostIdIsTheTrimmedFirstLine) {
  const TempFolder root;
  // Blanks go from both ends and the second line is ignored. A blank or missing file gives no id,
  // not an empty one.
  EXPECT_EQ(detail::ReadHostId(root.Write("id", "  4c4c4544004d\t\nsecond\n")), "4c4c4544004d");
  EXPECT_EQ(detail::ReadHostId(root.Write("blank", " \n")), std::nullopt);
  EXPECT_EQ(detail::ReadHostId(root.Path() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace velm::platform

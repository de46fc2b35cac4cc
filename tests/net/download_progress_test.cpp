// The texts beside a download's progress bar.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/progress.hpp"

namespace velm::net {
namespace {

using namespace std::chrono_literals;

TEST(DownloadProgressText, RateUsesDecimalUnitsWithTwoDigits) {
  struct Case {
    double rate;
    const char* text;
  };
  // Units step by 1000, not 1024: 1'536'000 gives 1.54MB/s, where steps of 1024 would give 1.46.
  // 999'994 is 999.994 thousand, which prints as 999.99 and so stays below the next unit.
  const std::vector<Case> cases = {
      {0, "0.00B/s"},          {999, "999.00B/s"},      {1000, "1.00KB/s"}, {999'994, "999.99KB/s"},
      {1'536'000, "1.54MB/s"}, {2'500'000, "2.50MB/s"}, {1e9, "1.00GB/s"},  {12'345'678'901, "12.35GB/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatRate(c.rate), c.text) << c.rate;
  }
}

TEST(DownloadProgressText, TimeLeftIsWholeUnitsPaddedToFive) {
  struct Case {
    double rate;
    std::chrono::nanoseconds left;
    const char* text;
  };
  // The rate only decides whether there is an estimate: 999 leaves five blanks, 1000 shows the
  // time. Five is a minimum width, since 1h + 5s keeps its zero minutes and takes six characters.
  const std::vector<Case> cases = {
      {999, 45s, "     "},                                   // too slow to estimate
      {1000, 45s, "  45s"},   {1000, 45s + 900ms, "  45s"},  // cut, not rounded
      {5000, 65s, " 1m5s"},   {5000, 1h + 5s, "1h0m5s"},    {5000, 1s, "   1s"},
      {5000, 999ms, "  <1s"}, {5000, -3s, "  <1s"},  // the estimate has already passed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatTimeLeft(c.rate, c.left), c.text) << c.rate << " " << c.left.count();
  }
}

}  // namespace
}  // namespace velm::net

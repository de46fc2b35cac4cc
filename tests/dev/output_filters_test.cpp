/*
 * Runs both output filters together on two pipes and checks that, once Wait returns, the lines of
 * both streams have been printed. Each stream gets kLines lines, and the captured log is then
 * counted by label and by line feed.
 */
#include "dev/output_filters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "filter_fixture.hpp"
#include "support/scoped_environment.hpp"
#include "support/text.hpp"
#include "term/capture.hpp"

namespace velm::dev {
namespace {

using velm::testing::Occurrences;

using testing::InputPipe;
using testing::LogCapture;
using testing::RecordedEvents;

// Far more than a pipe holds, so a filter that stopped reading would block
// its writer and the test would never finish.
constexpr int kLines = 50000;

std::string Lines(const std::string& prefix) {
  std::string lines;
  for (int line = 0; line < kLines; ++line) {
    lines += prefix + std::to_string(line) + "\n";
  }
  return lines;
}

TEST(StartOutputFilters, WaitReturnsOnceBothStreamsAreReadToTheirEnd) {
  const velm::testing::ScopedConsole console(velm::testing::kColourTerminal);
  const velm::testing::ScopedEnvironment noSpinner({{"CI", std::string("true")}});
  const LogCapture log;
  InputPipe out;
  InputPipe err;
  auto events = std::make_shared<RecordedEvents>();
  const RunningFilters filters = startOutputFilters(out.ReadFd(), err.ReadFd(), events);
  // Both pipes are filled at the same time, so neither filter can count on the other stream having
  // ended.
  std::thread errWriter([&] {
    EXPECT_TRUE(err.Send(Lines("stderr ")));
    err.Close();
  });
  EXPECT_TRUE(out.Send(Lines(":r:o:stdout ")));
  out.Close();
  errWriter.join();
  // The log is complete only after this: the writers can finish while text still sits in the
  // pipes.
  filters.Wait();

  const std::string printed = log.Text();
  EXPECT_EQ(Occurrences(printed, "\x1b[36mApplication\x1b[39m:  stdout "), static_cast<std::size_t>(kLines));
  EXPECT_EQ(Occurrences(printed, "\x1b[31mError:\x1b[39m stderr "), static_cast<std::size_t>(kLines));
  EXPECT_EQ(static_cast<int>(std::count(printed.begin(), printed.end(), '\n')), 2 * kLines);
  // These are the events made at the start; no line here reports a compile, so none is added.
  EXPECT_EQ(events->Records().size(), 3u);
}

}  // namespace
}  // namespace velm::dev

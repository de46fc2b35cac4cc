/*
 * Checks the live display at three levels: the text a bar or spinner renders by itself, the writes
 * a renderer makes from its component list, and what reaches real standard output. Most renderer
 * tests pass in a capturing sink and draw by calling Tick(), so the exact sequence of writes can
 * be compared. With animation on, a frame is cleared and drawn again; with it off, components
 * leave plain lines instead. Bars read their width from the shared uilive::TermWidth, which the
 * bar fixture sets before each of its tests.
 */
#include "term/renderer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture.hpp"
#include "support/text.hpp"
#include "term/console.hpp"

namespace velm::term::renderer {
namespace {

using velm::testing::Cyan;
using velm::testing::Green;
using velm::testing::Red;

using velm::testing::CaptureSink;
using velm::testing::FixedSize;
using velm::testing::RecordingReporter;

// Bars take their width from the console: 30 columns give 10 cells.
class BarTest : public ::testing::Test {
 protected:
  // Set again for every test because the variable is global: a test that changes it, as the narrow
  // console one does, would otherwise alter the bars of the next.
  void SetUp() override { uilive::TermWidth = 30; }
};

TEST_F(BarTest, DrawsFillHeadAndEmptyCellsForTheCompletedShare) {
  struct Case {
    std::uint32_t current;
    std::string drawn;
  };
  // A width of 10 leaves nine characters between the brackets. At 50 of 100, four filled cells and
  // the head make five; at 90, eight and the head make nine; at 100 the head gives way to a ninth
  // filled cell. Only the filled cells are coloured.
  const std::vector<Case> cases = {
      {0, "[---------]\n"},
      {50, "[" + Green("====") + ">----]\n"},
      {90, "[" + Green("========") + ">]\n"},
      {100, "[" + Green("=========") + "]\n"},
  };
  for (const Case& c : cases) {
    auto bar = Bar::NewBar(100);
    ASSERT_TRUE(bar->Set(c.current));
    EXPECT_EQ(bar->Render(), c.drawn) << c.current;
    EXPECT_EQ(bar->Width(), 10);
  }
}

TEST_F(BarTest, NarrowConsoleKeepsFiveCells) {
  // Even a console of no columns gets a bar of width five, drawn as four characters between the
  // brackets.
  uilive::TermWidth = 0;
  auto bar = Bar::NewBar(10);
  EXPECT_EQ(bar->Render(), "[----]\n");
  EXPECT_EQ(bar->Width(), 5);
}

TEST_F(BarTest, ZeroTotalShowsNothingDoneAndZeroPercent) {
  // A total of zero has no share to compute, so the bar must come out as empty and 0% rather than
  // divide by zero.
  auto bar = Bar::NewBar(0);
  bar->AppendCompleted();
  EXPECT_EQ(bar->Render(), "[---------]   0%\n");
}

TEST_F(BarTest, DecoratorsSitRightAndLeftWithTheLastPrependLeftmost) {
  auto bar = Bar::NewBar(100);
  ASSERT_TRUE(bar->Set(50));
  // Moving the start back fakes elapsed time without sleeping. 5.2 seconds is shown as 5s and
  // leaves 0.8 seconds for a slow run before the text would change.
  bar->SetTimeStarted(Bar::Clock::now() - std::chrono::milliseconds(5200));
  bar->PrependElapsed().AppendCompleted();
  EXPECT_EQ(bar->Render(), "   5s [" + Green("====") + ">----]  50%\n");

  // These join the decorators already on the bar. One space separates neighbours, and the time
  // keeps its own padding to five columns, hence the four spaces after "B".
  bar->PrependFunc([](const Bar&) { return "B"; }).AppendFunc([](const Bar&) { return "A"; });
  EXPECT_EQ(bar->Render(), "B    5s [" + Green("====") + ">----]  50% A\n");
}

TEST_F(BarTest, CompletedCanLeadAndElapsedCanTrail) {
  auto bar = Bar::NewBar(100);
  ASSERT_TRUE(bar->Set(50));
  bar->SetTimeStarted(Bar::Clock::now() - std::chrono::milliseconds(5200));
  bar->PrependCompleted().AppendElapsed();
  EXPECT_EQ(bar->Render(), " 50% [" + Green("====") + ">----]    5s\n");
}

TEST_F(BarTest, SetAboveTotalAndIncrAtTotalChangeNothing) {
  auto bar = Bar::NewBar(3);
  ASSERT_TRUE(bar->Set(2));
  const Status refused = bar->Set(4);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrMaxCurrentReached));
  EXPECT_EQ(refused.error().Text(), "errors: current value is greater total value");
  EXPECT_EQ(bar->Current(), 2u);

  // The refused Set left the value at 2, so one increment still fits and reaches the total of 3;
  // the next is turned down and leaves it there.
  EXPECT_TRUE(bar->Incr());
  EXPECT_FALSE(bar->Incr());
  EXPECT_EQ(bar->Current(), 3u);
}

TEST_F(BarTest, UntimedBarShowsDashesPaddedToFive) {
  auto bar = Bar::NewBar(10);
  EXPECT_EQ(bar->TimeElapsedString(), "---");
  EXPECT_EQ(PadLeft(bar->TimeElapsedString(), 5, ' '), "  ---");
}

TEST(BarText, PercentageUsesThreeColumnsWithoutDecimals) {
  struct Case {
    std::uint32_t current;
    std::uint32_t total;
    std::string text;
  };
  // One of three comes out as 33, and shorter numbers are padded so that the text after them stays
  // in its column. The last row has a total of zero.
  const std::vector<Case> cases = {{5, 100, "  5%"}, {100, 100, "100%"}, {1, 3, " 33%"}, {0, 0, "  0%"}};
  for (const Case& c : cases) {
    auto bar = Bar::NewBar(c.total);
    ASSERT_TRUE(bar->Set(c.current));
    EXPECT_EQ(bar->CompletedPercentString(), c.text) << c.current << "/" << c.total;
  }
}

TEST(BarText, PrettyTimeWritesWholeSecondsInUnits) {
  using namespace std::chrono_literals;
  // Fractions of a second are dropped, not rounded: 5900ms is "5s". Exactly zero gives dashes,
  // while 400ms already counts as time and gives "0s". Smaller units stay once a larger one
  // appears, as in "1h0m0s".
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {0ns, "---"}, {400ms, "0s"}, {5900ms, "5s"}, {65s, "1m5s"}, {3600s, "1h0m0s"}, {3725s, "1h2m5s"}};
  for (const auto& [duration, text] : cases) {
    EXPECT_EQ(PrettyTime(duration), text) << duration.count();
  }
}

TEST(BarText, PadLeftOnlyEverLengthens) {
  EXPECT_EQ(PadLeft("---", 5, ' '), "  ---");
  EXPECT_EQ(PadLeft("1h0m0s", 5, ' '), "1h0m0s");
  EXPECT_EQ(PadLeft("7", 3, '0'), "007");
}

TEST(SpinnerComponent, CyclesCyanFramesThenShowsItsOutcome) {
  auto spinner = Spinner::NewSpinner("Fetching", "Fetched");
  std::vector<std::string> drawn;
  // Each Render() moves the spinner on by one frame, so the fifth call is back at the first of the
  // four.
  for (int tick = 0; tick < 5; ++tick) {
    drawn.push_back(spinner->Render());
  }
  EXPECT_EQ(drawn, (std::vector<std::string>{Cyan("|") + " Fetching\n", Cyan("/") + " Fetching\n",
                                             Cyan("-") + " Fetching\n", Cyan("\\") + " Fetching\n",
                                             Cyan("|") + " Fetching\n"}));
  spinner->Finish();
  EXPECT_EQ(spinner->Render(), Green("+") + " Fetched\n");
  // An outcome is not final: a later call replaces both the text and the mark, and the last one
  // wins.
  spinner->FinishWithText("Fetched again");
  EXPECT_EQ(spinner->Render(), Green("+") + " Fetched again\n");
  spinner->Reject("No network");
  EXPECT_EQ(spinner->Render(), Red("x") + " No network\n");
  EXPECT_EQ(spinner->GetState(), Spinner::State::Rejected);
}

class RendererTest : public ::testing::Test {
 protected:
  // The drawing task never ticks on its own here: each test draws with Tick().
  std::shared_ptr<Renderer> Make(bool animate) {
    // Animation and console size are given here, so the result does not depend on the terminal the
    // tests run in.
    return Renderer::New(Renderer::Options{.out = sink,
                                           .renderAnimation = animate,
                                           .probe = FixedSize(30, 24),
                                           .reporter = reporter,
                                           .refreshInterval = std::chrono::hours(1)});
  }

  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
  std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
};

TEST_F(RendererTest, TickDrawsComponentsInOrderAsOneFrame) {
  auto live = Make(true);
  auto text = Text::NewText("Hello there #1");
  live->AddComponent(Spinner::NewSpinner("Downloading a...", "Done"));
  live->AddComponent(text);
  live->AddComponent(std::shared_ptr<Bar>());  // an unknown component draws nothing
  ASSERT_TRUE(live->Tick());
  text->Set("Mutated to #1");
  ASSERT_TRUE(live->Tick());
  // Two ticks make three writes: the first frame, one clear sequence for each of its two lines,
  // and the new frame. The spinner has moved on by one step and the text shows its new value.
  EXPECT_EQ(sink->Writes(), (std::vector<std::string>{
                                Cyan("|") + " Downloading a...\nHello there #1\n",
                                std::string(uilive::kClearRow) + std::string(uilive::kClearRow),
                                Cyan("/") + " Downloading a...\nMutated to #1\n",
                            }));
}

TEST_F(RendererTest, RemoveTakesOnlyTheFirstSameInstance) {
  // Removal compares instances, not text: `lookalike` also reads "a" but takes nothing away. From
  // a, b, a, removing `first` drops the front entry and leaves b, a.
  auto live = Make(true);
  auto first = Text::NewText("a");
  auto second = Text::NewText("b");
  auto lookalike = Text::NewText("a");
  live->AddComponent(first);
  live->AddComponent(second);
  live->AddComponent(first);
  live->RemoveComponent(lookalike);
  live->RemoveComponent(first);
  ASSERT_TRUE(live->Tick());
  EXPECT_EQ(sink->Writes().back(), "b\na\n");
}

TEST_F(RendererTest, PermanentLinesStayWhenStopRemovesTheLiveBlock) {
  auto live = Make(true);
  ASSERT_TRUE(live->Start());
  live->AddComponent(Text::NewText("live"));
  ASSERT_TRUE(live->Tick());
  live->SuccessfulTask("Installed");
  ASSERT_TRUE(live->Stop());
  // A second Stop() succeeds and writes nothing, so the count below stays at three: the frame, its
  // removal and the permanent line.
  ASSERT_TRUE(live->Stop());
  const std::vector<std::string> writes = sink->Writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], "live\n");
  EXPECT_EQ(writes[1], uilive::kClearRow);
  EXPECT_EQ(writes[2], Green("+") + " Installed\n");
}

// Without a console nothing is drawn in place: each component leaves one line
// among the permanent ones, a bar only once it is taken away.
TEST_F(RendererTest, WithoutAConsoleEachComponentLeavesItsFinalLineOnce) {
  auto live = Make(false);
  ASSERT_TRUE(live->Start());
  auto grabbing = Spinner::NewSpinner("Grabbing", "");
  auto heading = Text::NewText("Downloading template...");
  auto bar = Bar::NewBar(4);
  bar->AppendCompleted();
  auto fetching = Spinner::NewSpinner("Fetching", "Fetched");
  auto checking = Spinner::NewSpinner("Checking", "Checked");
  auto label = Text::NewText("Unchanged");
  for (const Component& component : {Component(grabbing), Component(heading), Component(bar),
                                     Component(fetching), Component(checking), Component(label)}) {
    live->AddComponent(component);
  }
  // Three ticks with a changing bar and running spinners must add nothing to the output, since
  // none of them has reached its final line yet.
  for (std::uint32_t step = 1; step <= 3; ++step) {
    ASSERT_TRUE(bar->Set(step));
    ASSERT_TRUE(live->Tick());
  }
  EXPECT_EQ(sink->All(), "Downloading template...\nUnchanged\n") << "texts as they appear, nothing else";

  grabbing->Finish();
  live->RemoveComponent(grabbing);
  ASSERT_TRUE(bar->Set(4));
  live->RemoveComponent(bar);
  fetching->Reject("No network");
  live->RemoveComponent(fetching);
  heading->Set("Downloaded template");
  live->RemoveComponent(heading);
  live->RemoveComponent(label);
  live->Write("Step one");
  ASSERT_TRUE(live->Tick());
  ASSERT_TRUE(live->Stop());
  ASSERT_TRUE(live->Stop());

  // The empty finished text makes `grabbing` fall back on its running text. `heading` is written
  // again because its text changed, `label` is not. `checking` was neither finished nor removed,
  // so Stop() leaves its line without a mark.
  EXPECT_EQ(sink->All(), "Downloading template...\nUnchanged\n" + Green("+") + " Grabbing\n[" +
                             Green("=========") + "] 100%\n" + Red("x") +
                             " No network\nDownloaded template\nStep one\nChecking\n");
  for (const std::string& write : sink->Writes()) {
    EXPECT_EQ(write.find_first_of("\r"), std::string::npos);
    EXPECT_EQ(write.find(uilive::kClearRow), std::string::npos);
  }
}

TEST(RendererOnStdout, RedirectedOutputIsAPlainTranscript) {
  const velm::testing::ScopedConsole console(velm::testing::kNoTerminal);
  velm::testing::StdoutToFile redirect;
  {
    auto live = Renderer::New();
    // Declared after the renderer, so it is destroyed first and stops it at the end of the block.
    // That has to happen before Finish() reads the file, as the "Working" line is written only on
    // stopping.
    RendererStopper stopper(live);
    ASSERT_TRUE(live->Start());
    auto bar = Bar::NewBar(10);
    live->AddComponent(Spinner::NewSpinner("Working", "Done"));
    live->AddComponent(bar);
    ASSERT_TRUE(live->Tick());
    live->SuccessfulTask("Kept");
    ASSERT_TRUE(bar->Set(10));
    live->RemoveComponent(bar);
    ASSERT_TRUE(live->Tick());
  }
  const std::string transcript = redirect.Finish();
  EXPECT_EQ(transcript, "+ Kept\n[====]\nWorking\n");
  EXPECT_TRUE(velm::testing::IsTranscript(transcript));
}

TEST(RendererOnStdout, PlainOutputWhenColoursAreOff) {
  const velm::testing::ScopedConsole console({.terminal = true, .colourWanted = false});
  velm::testing::StdoutToFile redirect;
  {
    auto live = Renderer::New();
    // No Start() or Tick() here: the permanent line must have reached the file by the time the
    // renderer is gone.
    live->SuccessfulTask("Kept");
  }
  EXPECT_EQ(redirect.Finish(), "+ Kept\n");
}

TEST_F(RendererTest, StopperStopsOnTheWayOut) {
  auto live = Make(true);
  {
    RendererStopper stopper(live);
    ASSERT_TRUE(live->Start());
    live->AddComponent(Text::NewText("live"));
    ASSERT_TRUE(live->Tick());
  }
  EXPECT_EQ(sink->Writes().back(), uilive::kClearRow);
  // Stopped: the component list was emptied, so a pass draws nothing new.
  const std::size_t before = sink->Writes().size();
  ASSERT_TRUE(live->Tick());
  EXPECT_EQ(sink->Writes().size(), before);
}

}  // namespace
}  // namespace velm::term::renderer

namespace velm::term::renderer {
namespace {

// A failure on the drawing task ends the whole program with exit code 1 and
// the two notice lines on standard output.
TEST(RendererHaltDeathTest, DrawingTaskFailureEndsTheProcess) {
  // This style runs the test program afresh for the child instead of just forking, which suits a
  // test that starts a drawing task of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string notice = ::testing::TempDir() + "velm-renderer-halt.txt";
  // The child's standard output goes to a file because the last argument is matched against
  // standard error only; left empty, it accepts anything there. The decorator throws at the first
  // draw, about a millisecond after the start, while the main thread waits in an endless pause, so
  // an exit with code 1 can come only from the drawing task.
  EXPECT_EXIT(
      {
        const int file = ::open(notice.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, STDOUT_FILENO);
        auto live =
            Renderer::New(Renderer::Options{.out = std::make_shared<velm::testing::CaptureSink>(),
                                            .renderAnimation = true,
                                            .probe = velm::testing::FixedSize(30, 24),
                                            .reporter = std::make_shared<velm::testing::RecordingReporter>(),
                                            .refreshInterval = std::chrono::milliseconds(1)});
        auto bar = Bar::NewBar(1);
        bar->AppendFunc([](const Bar&) -> std::string { throw std::runtime_error("decorator broke"); });
        live->AddComponent(bar);
        static_cast<void>(live->Start());
        for (;;) {
          ::pause();
        }
      },
      ::testing::ExitedWithCode(1), "");
  // The child has exited by now, so the file holds all it printed; the parent reads it by the same
  // path.
  std::ifstream in(notice);
  const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(printed,
            "The renderer has crashed and this application is exiting.\n"
            "Anonymous logs are being sent to the server for error logging.\n");
  std::filesystem::remove(notice);
}

}  // namespace
}  // namespace velm::term::renderer

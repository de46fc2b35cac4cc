/*
 * Drives the stdout filter with tagged lines and checks its three effects: printed text, usage
 * events and the spinner. A tag such as ":r:o:" names a process and a stream. Ordinary tagged
 * lines are printed with a label, bundler status lines turn into task lines and change the compile
 * state or are dropped, and untagged lines pass through. Table tests run the filter to the end of
 * a file, while the spinner test feeds a pipe step by step to see the states in between.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dev/filters.hpp"
#include "dev/line_reader.hpp"
#include "filter_fixture.hpp"
#include "support/processes.hpp"
#include "term/capture.hpp"

namespace velm::dev {
namespace {

using namespace std::chrono_literals;
using testing::EventRecord;
using ::testing::HasSubstr;
using testing::InputFile;
using testing::InputPipe;
using testing::LogCapture;
using testing::RecordedEvents;
using testing::SameText;

// The tag matters as much as the text: after ":r:e:" a status text is an ordinary line, and after
// ":d:o:" it is dropped without changing any state.
const std::string kRendererCompiling = ":r:o:\uff62wdm\uff63: Compiling...\n";
const std::string kTransportCompiling = ":t:o:\uff62wdm\uff63: Compiling...\n";
const std::string kRendererCompiled = ":r:o:\uff62wdm\uff63: Compiled successfully.\n";
const std::string kTransportCompiled = ":t:o:\uff62wdm\uff63: Compiled successfully.\n";
const std::string kRendererFailed = ":r:o:\uff62wdm\uff63: Failed to compile.\n";

const std::string kRendererSuccessLine = "\x1b[32m+\x1b[39m Compiled application bundle successfully.\n";
const std::string kTransportSuccessLine = "\x1b[32m+\x1b[39m Compiled transport bundle successfully.\n";
const std::string kRendererFailureLine = "\x1b[31mx\x1b[39m Failed to build renderer bundle.\n";

// None of these is contained in another, so finding one in the frames tells which bundles are
// named.
const std::string kBothSuffix = " Compiling application and transport bundles...";
const std::string kRendererSuffix = " Compiling application bundles...";
const std::string kTransportSuffix = " Compiling transport bundles...";

// A spinner that draws into a capture, one frame per start.
class StdOutFilterTest : public ::testing::Test {
 protected:
  // What the filter prints for `input`.
  std::string Filter(const std::string& input) {
    const LogCapture log;
    startCmdStdOutFilter(InputFile(input).Fd(), *spinner, events);
    return log.Text();
  }

  // A terminal: labels in colour, the spinner drawing its frames.
  velm::testing::ScopedConsole console_{velm::testing::kColourTerminal};
  RecordedEvents events;
  // Declared before the spinner, whose setup uses it: members are initialised in the order of
  // their declaration.
  std::shared_ptr<velm::testing::CaptureSink> frames = std::make_shared<velm::testing::CaptureSink>();
  // An hour between frames is longer than a test runs, so text in the sink comes from a start and
  // not from the passing of time.
  std::shared_ptr<term::spinner::Spinner> spinner =
      term::spinner::Spinner::New(term::spinner::CharSets().at(9), 1h,
                                  {[this](term::spinner::Spinner& created) { created.SetWriter(frames); }});
};

TEST_F(StdOutFilterTest, TaggedLinesGetLabelsAndCleanMessagesOtherLinesPassUnchanged) {
  struct Case {
    std::string input;
    std::string printed;
  };
  // A tag is one or more colons, a known lower-case letter, a colon, then o or e and a colon; a
  // line that misses any of this is printed as it came. An empty message prints an empty line
  // without a label. The label ends in a blank and one more is added, hence the two before a
  // message.
  const std::vector<Case> cases = {
      {":r:o:hello\n", "\x1b[36mApplication\x1b[39m:  hello\n"},
      {"::m:e:boom\n", "\x1b[31mWindow Manager\x1b[39m:  boom\n"},
      {":::d:o:shared\n", "\x1b[36mShared Bundle\x1b[39m:  shared\n"},
      {":t:o:\n", "\n"},
      {"untagged \x1b[1mbold\x1b[0m  \n", "untagged \x1b[1mbold\x1b[0m  \n"},
      {":x:o:unknown process\n", ":x:o:unknown process\n"},
      {"r:o:no leading colon\n", "r:o:no leading colon\n"},
      {":R:o:upper case\n", ":R:o:upper case\n"},
      {":r:oe:stream\n", ":r:oe:stream\n"},
      {":r:x:stream\n", ":r:x:stream\n"},
      {":r:o\n", ":r:o\n"},
      {"::::e:e:\n", "\n"},
      {":e:o:  \x1b[32mready\x1b[39m\t\n", "\x1b[36mElectron\x1b[39m:  ready\n"},
      {":e:e: \x1b]0;title\x07see \x1b]8;;http://127.0.0.1/\x1b\\here\x1b]8;;\x1b\\ \n",
       "\x1b[31mElectron\x1b[39m:  see here\n"},
      {"plain\r\n:t:o:transport\r\n", "plain\n\x1b[36mTransport Manager\x1b[39m:  transport\n"},
      {":r:e:\uff62wdm\uff63: Compiled successfully.\n",
       "\x1b[31mApplication\x1b[39m:  \uff62wdm\uff63: Compiled successfully.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Filter(c.input), c.printed) << ::testing::PrintToString(c.input);
  }
}

// Off a terminal velm's transcript holds no escape sequence: not its own
// colours, nor those of the lines the build tools did not tag.
TEST_F(StdOutFilterTest, OffATerminalNoLineKeepsAnEscapeSequence) {
  // Takes the place of the fixture's colour terminal until the test ends.
  const velm::testing::ScopedConsole console(velm::testing::kNoTerminal);
  // The untagged line keeps its two trailing blanks: it loses its sequences but is not trimmed as
  // a tagged message is.
  const std::string printed = Filter("untagged \x1b[1mbold\x1b[0m  \n:r:o:\x1b[32mtagged\x1b[39m\nplain\n");
  EXPECT_EQ(printed, "untagged bold  \nApplication:  tagged\nplain\n");
  EXPECT_TRUE(velm::testing::IsTranscript(printed));
}

TEST_F(StdOutFilterTest, CompileStatusDrivesTaskLinesEventsAndTheSpinner) {
  struct Case {
    std::string name;
    std::string input;
    std::string printed;
    std::vector<EventRecord> events;
    bool spinning;
  };
  // Both bundles count as compiling from the start, and the first three events are made then. A
  // success sets the duration of its bundle's event, a failure does not, and a repeat while not
  // compiling is ignored. In the recompile case the first two successes set full-dev-compile once;
  // then a new compiling-renderer event is added, and its success sets the same full-dev-compile
  // again, which ends at 2.
  const std::vector<Case> cases = {
      {"both compile and succeed",
       kRendererCompiling + kTransportCompiling + kRendererCompiled + kTransportCompiled,
       kRendererSuccessLine + kTransportSuccessLine,
       {{"compiling-renderer", 1}, {"compiling-transport", 1}, {"full-dev-compile", 1}},
       false},
      {"a failure, then a new compile",
       kTransportCompiled + kRendererFailed + kRendererCompiling,
       kTransportSuccessLine + kRendererFailureLine,
       {{"compiling-renderer", 0},
        {"compiling-transport", 1},
        {"full-dev-compile", 0},
        {"compiling-renderer", 0}},
       true},
      {"success while not compiling",
       kRendererCompiled + kRendererCompiled,
       kRendererSuccessLine,
       {{"compiling-renderer", 1}, {"compiling-transport", 0}, {"full-dev-compile", 0}},
       true},
      {"failure while not compiling",
       kRendererFailed + kRendererFailed,
       kRendererFailureLine,
       {{"compiling-renderer", 0}, {"compiling-transport", 0}, {"full-dev-compile", 0}},
       true},
      {"a recompile times the full compile again",
       kRendererCompiled + kTransportCompiled + kRendererCompiling + kRendererCompiled,
       kRendererSuccessLine + kTransportSuccessLine + kRendererSuccessLine,
       {{"compiling-renderer", 1},
        {"compiling-transport", 1},
        {"full-dev-compile", 2},
        {"compiling-renderer", 1}},
       false},
      {"other status lines are dropped",
       ":r:o:\uff62wdm\uff63: Hash: 4f2a\n:d:o:\uff62wdm\uff63: Compiled successfully.\n"
       ":m:o:\uff62wdm\uff63: Compiling...\n:t:o:  \uff62wdm\uff63: wait until bundle finished\n",
       "",
       {{"compiling-renderer", 0}, {"compiling-transport", 0}, {"full-dev-compile", 0}},
       true},
  };
  for (const Case& c : cases) {
    const LogCapture captured;
    // Used instead of the fixture's events, which would carry over from one case to the next.
    RecordedEvents recorded;
    startCmdStdOutFilter(InputFile(c.input).Fd(), *spinner, recorded);
    EXPECT_EQ(captured.Text(), c.printed) << c.name;
    EXPECT_EQ(recorded.Records(), c.events) << c.name;
    EXPECT_EQ(spinner->Active(), c.spinning) << c.name;
    // The filter can return with the spinner still running, and the next case shares it, so it is
    // stopped here.
    spinner->Stop();
  }
}

// Line by line through a pipe: after each line, the spinner shows what is
// still compiling before the next line is sent.
TEST_F(StdOutFilterTest, TheSpinnerNamesTheBundlesStillCompiling) {
  const LogCapture log;
  InputPipe pipe;
  std::thread filter([&] { startCmdStdOutFilter(pipe.ReadFd(), *spinner, events); });
  // The filter works on its own thread, so its effects are polled for; after 10 seconds the check
  // fails instead of hanging.
  const auto framesShow = [&](const std::string& suffix) {
    return velm::testing::PollUntil([&] { return frames->All().find(suffix) != std::string::npos; }, 10s);
  };
  const auto logShows = [&](const std::string& text) {
    return velm::testing::PollUntil([&] { return log.Text().find(text) != std::string::npos; }, 10s);
  };
  // Shown before any input, because the filter starts out with both bundles compiling.
  EXPECT_TRUE(framesShow(kBothSuffix));

  // Lines are handled in order, so once the marker is printed, both status lines before it have
  // been dealt with. They print nothing themselves that could be waited for.
  ASSERT_TRUE(pipe.Send(kRendererCompiling + kTransportCompiling + ":r:o:marker\n"));
  EXPECT_TRUE(logShows("marker"));
  EXPECT_EQ(events.Records().size(), 3u) << "compiling lines while compiling add no events";

  // Emptied before the send, so that a match comes from a frame drawn after this point.
  frames->Clear();
  ASSERT_TRUE(pipe.Send(kRendererCompiled));
  EXPECT_TRUE(framesShow(kTransportSuffix));
  // Needs no polling: the task line is printed before the spinner shows the new suffix.
  EXPECT_THAT(log.Text(), HasSubstr(kRendererSuccessLine));
  // The transport bundle is still compiling, so the full compile has no duration yet.
  EXPECT_EQ(events.Records()[2], (EventRecord{"full-dev-compile", 0}));

  ASSERT_TRUE(pipe.Send(kTransportCompiled));
  EXPECT_TRUE(logShows(kTransportSuccessLine));
  // Polled separately, as the task line may be seen before the spinner has stopped.
  EXPECT_TRUE(velm::testing::PollUntil([&] { return !spinner->Active(); }, 10s));

  frames->Clear();
  ASSERT_TRUE(pipe.Send(kRendererCompiling));
  EXPECT_TRUE(framesShow(kRendererSuffix));
  // The filter returns only at the end of the stream, so joining it before this would wait
  // forever.
  pipe.Close();
  filter.join();
  EXPECT_TRUE(spinner->Active()) << "the end of the stream leaves the spinner alone";
  EXPECT_EQ(events.Records(), (std::vector<EventRecord>{{"compiling-renderer", 1},
                                                        {"compiling-transport", 1},
                                                        {"full-dev-compile", 1},
                                                        {"compiling-renderer", 0}}));
}

TEST_F(StdOutFilterTest, ALineTooLongToParsePassesUnchangedAndReadingGoesOn) {
  // Starts with a valid tag yet gets no label, because a line beyond the limit arrives in pieces
  // and is not parsed. Its carriage return is still dropped.
  const std::string tooLong = ":r:o:" + std::string(kMaxLineBytes + 10, 'x');
  const std::string printed = Filter(tooLong + "\r\n:r:o:after\nplain\n");
  EXPECT_TRUE(SameText(printed, tooLong + "\n\x1b[36mApplication\x1b[39m:  after\nplain\n"));
}

TEST_F(StdOutFilterTest, ManyLinesArriveWholeAndInOrder) {
  std::string input;
  std::string expected;
  // The running number makes a lost, doubled or swapped line show in the comparison.
  for (int line = 0; line < 20000; ++line) {
    input += ":r:o:line " + std::to_string(line) + "\n";
    expected += "\x1b[36mApplication\x1b[39m:  line " + std::to_string(line) + "\n";
  }
  EXPECT_TRUE(SameText(Filter(input), expected));
}

}  // namespace
}  // namespace velm::dev

/*
 * Drives the question functions from the answering side and checks both the value returned and
 * what was shown. PtyTest runs a question on a second thread over a pseudo-terminal, because the
 * call blocks until keys arrive: the test waits for the prompt, types, then takes the result from
 * the future. PipeTest needs no thread, as its script is written and closed before the questions
 * read it. Its output is collected last, since that closes the end the questions write to.
 */
#include "term/prompt.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace velm::term::prompt {
namespace {

std::optional<Error> RequireAt(const std::string& answer) {
  if (answer.find('@') == std::string::npos) {
    return Error("Email required");
  }
  return std::nullopt;
}

// A pseudo-terminal: the question runs on the terminal side, the test types
// on the keyboard side and reads the screen.
// At least `count` bytes from `fd`, as they arrive.
std::string ReadAtLeast(int fd, std::size_t count) {
  std::string text;
  char chunk[256];
  // A read takes what is there, up to the chunk size, so the result can be longer than `count`.
  // End of input or a failed read returns the shorter text.
  while (text.size() < count) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) {
      break;
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::openpty(&keyboard_, &terminal_, nullptr, nullptr, nullptr), 0); }
  void TearDown() override {
    HangUp();
    ::close(terminal_);
  }
  // Closing the keyboard side ends a question still waiting for keys, so a
  // failed step never leaves the test blocked on it.
  void HangUp() {
    // A timed-out WaitFor hangs up and TearDown does so again; the -1 keeps the second call from
    // closing a descriptor number that may have been reused.
    if (keyboard_ >= 0) {
      ::close(keyboard_);
      keyboard_ = -1;
    }
  }

  Console Terminal() const { return Console{.in = terminal_, .out = terminal_}; }

  // Reads the screen until `text` shows; the limit only stops a broken run.
  ::testing::AssertionResult WaitFor(const std::string& text) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The search starts at `seen_`, so text matched by an earlier wait cannot satisfy this one.
    // Text split over two reads is still found, because `screen_` keeps everything.
    while (screen_.find(text, seen_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > limit) {
        // The future from std::async blocks in its destructor until the question returns. That
        // happens as the failed test leaves its body, before TearDown, so the hang-up has to come
        // here.
        HangUp();
        return ::testing::AssertionFailure() << "never shown: " << text << "\nscreen: " << screen_;
      }
      pollfd ready{.fd = keyboard_, .events = POLLIN, .revents = 0};
      // The short timeout brings the loop back to the limit check even when the screen stays
      // silent.
      if (::poll(&ready, 1, 100) == 1) {
        char chunk[512];
        const ssize_t got = ::read(keyboard_, chunk, sizeof chunk);
        if (got > 0) {
          screen_.append(chunk, static_cast<std::size_t>(got));
        }
      }
    }
    seen_ = screen_.find(text, seen_) + text.size();
    return ::testing::AssertionSuccess();
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(::write(keyboard_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Everything read from the screen so far.
  [[nodiscard]] const std::string& Screen() const { return screen_; }

  int keyboard_ = -1;
  int terminal_ = -1;
  std::string screen_;
  std::size_t seen_ = 0;
};

TEST_F(PtyTest, EmptyAnswerTakesTheDefault) {
  auto answer = std::async(std::launch::async, [this] {
    return AskText({.message = "Email:", .defaultValue = "dev@vantile.dev", .validate = RequireAt},
                   Terminal());
  });
  // Typing starts only after the prompt is on screen, when the question is ready for keys. The
  // lone carriage return is Enter on an empty line.
  ASSERT_TRUE(WaitFor("? Email: (dev@vantile.dev) "));
  Type("\r");
  const Result<std::string> email = answer.get();
  ASSERT_TRUE(email.has_value());
  EXPECT_EQ(*email, "dev@vantile.dev");
}

TEST_F(PtyTest, InvalidAnswerShowsTheErrorAndAsksAgain) {
  auto answer = std::async(std::launch::async, [this] {
    return AskText({.message = "Email:", .defaultValue = "", .validate = RequireAt}, Terminal());
  });
  ASSERT_TRUE(WaitFor("? Email: "));
  Type("nobody\r");
  ASSERT_TRUE(WaitFor("X Email required"));
  // The same prompt is awaited a second time: `seen_` now lies past the error, so only a prompt
  // shown after it counts.
  ASSERT_TRUE(WaitFor("? Email: "));
  Type("me@vantile.dev\r");
  const Result<std::string> email = answer.get();
  ASSERT_TRUE(email.has_value());
  EXPECT_EQ(*email, "me@vantile.dev");
}

TEST_F(PtyTest, LineEditsLikeAShell) {
  struct Case {
    const char* name;
    std::string keys;
    std::string answer;
  };
  // Two cases traced: "bd", home, right, "a" gives "bad", and end, "e" gives "bade". In the
  // multi-byte case two left arrows pass "e" and the two-byte character, backspace removes "n",
  // and "X" takes its place. Some literals are split because a hex escape takes in every hex digit
  // after it: an unsplit \x7f followed by "c" would be read as one larger number.
  const std::vector<Case> cases = {
      {"backspace",
       "abx\x7f"
       "c\r",
       "abc"},
      {"left arrow then insert", "helo\x1b[Dl\r", "hello"},
      {"home then insert", "orld\x1b[Hw\r", "world"},
      {"home, right arrow, end", "bd\x1bOH\x1b[Ca\x1b[Fe\r", "bade"},
      {"ctrl+u clears before the cursor", "junk\x15ok\r", "ok"},
      {"delete key under the cursor", "abc\x01\x1b[3~\r", "bc"},
      {"multi-byte characters move as one",
       "n\xc3\xa9"
       "e\x1b[D\x1b[D\x7f"
       "X\r",
       "X\xc3\xa9"
       "e"},
  };
  // Each question has its own text, so an earlier one on screen is never
  // mistaken for the next.
  int asked = 0;
  for (const Case& c : cases) {
    const std::string message = "Name " + std::to_string(++asked) + ":";
    // `message` is captured by reference and outlives the task: even when an assertion returns
    // early, the future is destroyed first and waits for it.
    auto answer = std::async(std::launch::async, [this, &message] {
      return AskText({.message = message, .defaultValue = "", .validate = {}}, Terminal());
    });
    ASSERT_TRUE(WaitFor("? " + message + " ")) << c.name;
    Type(c.keys);
    const Result<std::string> name = answer.get();
    ASSERT_TRUE(name.has_value()) << c.name;
    EXPECT_EQ(*name, c.answer) << c.name;
  }
}

TEST_F(PtyTest, MaskedAnswerIsNeverShown) {
  auto answer = std::async(std::launch::async, [this] {
    return AskPassword({.message = "Password:", .validate = {}}, Terminal());
  });
  ASSERT_TRUE(WaitFor("? Password: "));
  Type("hunter2\r");
  const Result<std::string> password = answer.get();
  ASSERT_TRUE(password.has_value());
  EXPECT_EQ(*password, "hunter2");
  // Seven stars for the seven characters typed. Waiting for them first brings the echo into
  // `screen_`; without it the next check could pass merely because nothing had been read.
  ASSERT_TRUE(WaitFor("? Password: *******"));
  EXPECT_EQ(Screen().find("hunter"), std::string::npos) << Screen();
}

// Keys typed on a terminal, the question shown through a pipe (velm's output
// kept in a log): the prompt once and the answer as given, nothing redrawn.
TEST_F(PtyTest, ShownThroughAPipeTheLineIsWrittenOnceWithoutEscapes) {
  int shown[2] = {-1, -1};
  ASSERT_EQ(::pipe(shown), 0);
  for (const bool masked : {false, true}) {
    const Console console{.in = terminal_, .out = shown[1]};
    auto answer = std::async(std::launch::async, [console, masked] {
      return masked ? AskPassword({.message = "Name:", .validate = {}}, console)
                    : AskText({.message = "Name:", .defaultValue = "", .validate = {}}, console);
    });
    // The prompt shows once the terminal takes keys one by one.
    std::string text = ReadAtLeast(shown[0], std::string_view("? Name: ").size());
    // "My Ap", left, "x", backspace leaves the cursor before the last "p"; right and "p" then give
    // "My App".
    Type("My Ap\x1b[Dx\x7f\x1b[Cp\r");
    const Result<std::string> name = answer.get();
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, "My App");
    const std::string expected = masked ? "? Name: ******\n" : "? Name: My App\n";
    // Asks only for what is still missing. The test holds the write end open, so waiting for more
    // bytes than the question writes would block forever.
    text += ReadAtLeast(shown[0], expected.size() - text.size());
    EXPECT_EQ(text, expected);
  }
  ::close(shown[0]);
  ::close(shown[1]);
}

TEST_F(PtyTest, CtrlCInterruptsAndRestoresTheTerminal) {
  termios before{};
  ASSERT_EQ(::tcgetattr(terminal_, &before), 0);
  auto answer = std::async(std::launch::async, [this] {
    return AskText({.message = "Product name:", .defaultValue = "", .validate = {}}, Terminal());
  });
  ASSERT_TRUE(WaitFor("? Product name: "));
  Type("My A\x03");
  const Result<std::string> name = answer.get();
  ASSERT_FALSE(name.has_value());
  EXPECT_TRUE(name.error().Is(InterruptError));
  EXPECT_EQ(name.error().Text(), "interrupt");
  termios after{};
  // Read after the future has delivered, so the question has already returned and its terminal
  // settings must be back.
  ASSERT_EQ(::tcgetattr(terminal_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(PtyTest, ConfirmTakesYesNoOrTheDefault) {
  struct Case {
    bool defaultValue;
    std::string keys;
    bool answer;
  };
  int asked = 0;
  // The capital letter in the hint marks the default, which Enter alone takes. "YES" shows that a
  // full word in upper case counts too.
  for (const Case& c : {Case{true, "\r", true}, Case{false, "\r", false}, Case{true, "n\r", false},
                        Case{false, "YES\r", true}}) {
    const std::string message = "Upgrade " + std::to_string(++asked) + "?";
    auto answer = std::async(
        std::launch::async, [this, &c, &message] { return AskConfirm(message, c.defaultValue, Terminal()); });
    ASSERT_TRUE(WaitFor("? " + message + (c.defaultValue ? " (Y/n) " : " (y/N) ")));
    Type(c.keys);
    const Result<bool> confirmed = answer.get();
    ASSERT_TRUE(confirmed.has_value()) << c.keys;
    EXPECT_EQ(*confirmed, c.answer) << c.keys;
  }
}

// Scripted answers through a pipe: one line per question.
class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(input_), 0);
    ASSERT_EQ(::pipe(output_), 0);
  }
  void TearDown() override {
    for (int fd : {input_[0], input_[1], output_[0], output_[1]}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  // Writes the script and closes the input after it.
  void Script(const std::string& lines) {
    // The whole script is written before any question reads, so it must fit into the pipe's
    // buffer. Closing the end afterwards makes a read past the last line report end of input
    // instead of blocking.
    ASSERT_EQ(::write(input_[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ::close(input_[1]);
    input_[1] = -1;
  }
  // The read loop ends only when no write end is open, hence the close first. Call it once, after
  // the last question: Scripted() has no valid output from then on.
  std::string Shown() {
    ::close(output_[1]);
    output_[1] = -1;
    std::string text;
    char chunk[512];
    ssize_t got = 0;
    while ((got = ::read(output_[0], chunk, sizeof chunk)) > 0) {
      text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
  }
  Console Scripted() const { return Console{.in = input_[0], .out = output_[1]}; }

  int input_[2] = {-1, -1};
  int output_[2] = {-1, -1};
};

TEST_F(PipeTest, AnswersOneLinePerQuestionInOrder) {
  // Five lines serve four questions: "nobody" is refused and the next line answers the retry,
  // "secret" is the password, the empty line takes the default "My App", and "no" counts although
  // no newline follows it.
  Script("nobody\r\nme@vantile.dev\nsecret\n\nno");
  const Result<std::string> email =
      AskText({.message = "Email:", .defaultValue = "", .validate = RequireAt}, Scripted());
  const Result<std::string> password = AskPassword({.message = "Password:", .validate = {}}, Scripted());
  const Result<std::string> name =
      AskText({.message = "Name:", .defaultValue = "My App", .validate = {}}, Scripted());
  const Result<bool> confirmed = AskConfirm("Go on?", true, Scripted());
  ASSERT_TRUE(email.has_value() && password.has_value() && name.has_value() && confirmed.has_value());
  EXPECT_EQ(*email, "me@vantile.dev");
  EXPECT_EQ(*password, "secret");
  EXPECT_EQ(*name, "My App");
  EXPECT_FALSE(*confirmed);
  const std::string shown = Shown();
  EXPECT_NE(shown.find("X Email required\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
}

TEST_F(PipeTest, EndOfInputIsAnErrorNotALoop) {
  Script("nobody\n");
  const Result<std::string> email =
      AskText({.message = "Email:", .defaultValue = "", .validate = RequireAt}, Scripted());
  ASSERT_FALSE(email.has_value());
  EXPECT_TRUE(email.error().Is(EndOfInputError));
  // The default is yes, yet an exhausted input does not select it: only an empty line does, not a
  // missing one.
  const Result<bool> confirmed = AskConfirm("Go on?", true, Scripted());
  ASSERT_FALSE(confirmed.has_value());
  EXPECT_TRUE(confirmed.error().Is(EndOfInputError));
  // Each unanswered question still ends its line: what is printed next
  // never runs on after the prompt.
  EXPECT_EQ(Shown(), "? Email: \nX Email required\n? Email: \n? Go on? (Y/n) \n");
}

}  // namespace
}  // namespace velm::term::prompt

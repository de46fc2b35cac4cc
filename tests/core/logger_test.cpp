/*
 * Points the logger at a descriptor the test owns and compares the exact bytes written. An
 * in-memory file serves for the format of lines and for many threads at once, and a
 * pseudo-terminal repeats the thread test on the path without a lock. The fatal case runs in a
 * forked child because it ends the process. The target is shared by the whole process, so tests
 * that redirect it here set it back to standard output.
 */
#include "core/logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace velm::core {
namespace {

// Points the logger at an in-memory file for one test and reads back what it wrote.
class CapturedLogger : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::memfd_create("logger-test", MFD_CLOEXEC);
    ASSERT_GE(fd_, 0);
    Logger::RedirectForTesting(fd_);
  }
  void TearDown() override {
    // Comes before the close, so the logger is not left with a closed descriptor.
    Logger::RedirectForTesting(STDOUT_FILENO);
    ::close(fd_);
  }
  [[nodiscard]] std::string Written() const {
    std::string out;
    char buffer[65536];
    ssize_t got = 0;
    // pread takes its own offset and leaves the descriptor's position alone, so reading back does
    // not move the place where the logger writes next.
    for (off_t offset = 0; (got = ::pread(fd_, buffer, sizeof buffer, offset)) > 0; offset += got) {
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }
  int fd_ = -1;
};

TEST_F(CapturedLogger, LinesAreTheBareMessage) {
  Logger::Println("Error writing initial config.", Error("access denied"));
  Logger::Println();
  // The format ends in a line break and the logger adds its own, hence the two in the expected
  // text.
  Logger::Printf("Failed to find version %s for package %s, match error\n", "1.4",
                 "@vantile/template-electron");
  Logger::Println("\x1b[32m+\x1b[39m", "done", 3);
  Logger::Debugln("never shown");
  Logger::Errorln("shown at error level");
  EXPECT_EQ(Written(),
            "Error writing initial config. access denied\n"
            "\n"
            "Failed to find version 1.4 for package @vantile/template-electron, match error\n\n"
            "\x1b[32m+\x1b[39m done 3\n"
            "shown at error level\n");
}

TEST_F(CapturedLogger, LinesOfManyThreadsNeverInterleave) {
  std::vector<std::thread> threads;
  // Eight threads write 50 lines each, 400 in all, and each thread uses its own letter.
  for (char mark = 'a'; mark < 'a' + 8; ++mark) {
    threads.emplace_back([mark] {
      for (int i = 0; i < 50; ++i) {
        Logger::Println(std::string(3000, mark));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const std::string out = Written();
  std::size_t lines = 0;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string written = out.substr(start, end - start);
    // A line must be 3000 copies of its first letter; a mixed or cut line differs in letters or in
    // length.
    ASSERT_EQ(written, std::string(3000, written[0])) << "a line was broken up";
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 400U);
}

// Lines to a terminal are written without the logger's lock; the terminal
// keeps each whole.
TEST(LoggerTerminal, LinesOfManyThreadsNeverInterleave) {
  int terminal = -1;
  int controller = -1;
  ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  // Raw mode keeps the terminal from turning a line break into two characters, which would add a
  // carriage return to each line.
  termios raw{};
  ::tcgetattr(terminal, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(terminal, TCSANOW, &raw);
  constexpr std::size_t kLines = 400;
  constexpr std::size_t kLength = 3000;
  std::string out;
  // Has to read while the others write: a terminal buffers little, and the writers would block
  // once it is full.
  std::thread reader([&] {
    char buffer[65536];
    pollfd ready{.fd = controller, .events = POLLIN, .revents = 0};
    // Ends after 400 lines of 3001 bytes, 1,200,400 in all, or after 30 seconds of silence, so
    // lost output cannot hang the test.
    while (out.size() < kLines * (kLength + 1) && ::poll(&ready, 1, 30000) > 0) {
      const ssize_t got = ::read(controller, buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      out.append(buffer, static_cast<std::size_t>(got));
    }
  });
  Logger::RedirectForTesting(terminal);
  std::vector<std::thread> threads;
  for (char mark = 'a'; mark < 'a' + 8; ++mark) {
    threads.emplace_back([mark] {
      for (std::size_t i = 0; i < kLines / 8; ++i) {
        Logger::Println(std::string(kLength, mark));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // After this join the main thread may use out without a lock.
  reader.join();
  Logger::RedirectForTesting(STDOUT_FILENO);
  ::close(terminal);
  ::close(controller);
  std::size_t lines = 0;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string written = out.substr(start, end - start);
    ASSERT_EQ(written, std::string(kLength, written[0])) << "a line was broken up";
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, kLines);
}

TEST(LoggerFatal, ExitsWithCodeOneAtOnce) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Keeps the child's message out of the test's own output.
    Logger::RedirectForTesting(::open("/dev/null", O_WRONLY));
    Logger::Fatalln("the end");
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child has to leave by a normal exit; death by a signal has no exit code to compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace velm::core

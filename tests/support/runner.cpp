#include "support/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "support/isolated_environment.hpp"
#include "support/spawn.hpp"
#include "support/target.hpp"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kConditionRecheckMs = 10;

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

enum class ReadOutcome { Data, Nothing, Closed };

// One read from a non-blocking descriptor. A terminal whose other side has
// gone answers EIO where a pipe answers end-of-file.
ReadOutcome ReadInto(int fd, std::string& into) {
  char buffer[8192];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<size_t>(got));
    return ReadOutcome::Data;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
    return ReadOutcome::Nothing;
  }
  return ReadOutcome::Closed;
}

// Standard input with all of `text` already in it and the writing end
// closed: nothing is left to feed while the program runs, and a program that
// never reads cannot block the test or hand it a SIGPIPE.
UniqueFd PrefilledStdin(const std::optional<std::string>& text) {
  if (!text) {
    return UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  }
  Pipe pipe = MakePipe();
  if (text->size() > 65536 && fcntl(pipe.write.Get(), F_SETPIPE_SZ, static_cast<int>(text->size())) < 0) {
    throw std::runtime_error("standard input text does not fit in a pipe");
  }
  if (write(pipe.write.Get(), text->data(), text->size()) != static_cast<ssize_t>(text->size())) {
    throw std::runtime_error(std::string("cannot fill standard input: ") + std::strerror(errno));
  }
  return std::move(pipe.read);
}

struct OutputStreams {
  UniqueFd out{};
  UniqueFd err{};
  std::string outText{};
  std::string errText{};

  void ReadReady(const pollfd& outPoll, const pollfd& errPoll) {
    if (outPoll.revents != 0 && ReadInto(out.Get(), outText) == ReadOutcome::Closed) {
      out.Reset();
    }
    if (errPoll.revents != 0 && ReadInto(err.Get(), errText) == ReadOutcome::Closed) {
      err.Reset();
    }
  }
  // Once the program has ended, whatever it wrote is already in the pipes.
  // Descendants it left behind may hold them open, so this stops at "nothing
  // more now" rather than waiting for end-of-file.
  void Drain() {
    for (auto [fd, text] : {std::pair{&out, &outText}, std::pair{&err, &errText}}) {
      while (fd->IsOpen() && ReadInto(fd->Get(), *text) == ReadOutcome::Data) {
      }
    }
  }
};

// How velm starts for `env`'s target: the Linux build as it is; the Windows
// build as wine's program, through the launcher that hands it the chosen
// environment (tests/windows_e2e/launch_windows.cpp).
struct Command {
  fs::path program;
  std::vector<std::string> args;
  Environment environment;
};

// Wine's own variables, from the test process (its prefix, its home, its
// debug channels and locale), then each of velm's for the launcher.
Environment LaunchEnvironment(const Environment& variables) {
  Environment launch;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    if (equals != std::string_view::npos && (name.starts_with("WINE") || name == "HOME" || name == "LANG")) {
      launch.emplace_back(name, text.substr(equals + 1));
    }
  }
  for (const auto& [name, value] : variables) {
    launch.emplace_back("VELM_LAUNCH_" + name, value);
  }
  return launch;
}

Command VelmCommand(const std::vector<std::string>& args, const IsolatedEnvironment& env) {
  const Target& target = env.ForTarget();
  if (!target.Windows()) {
    return {target.velm, args, env.Variables()};
  }
  std::vector<std::string> launch = {target.launcher.string(), target.PathSeenByVelm(target.velm)};
  launch.insert(launch.end(), args.begin(), args.end());
  return {target.wine, std::move(launch), LaunchEnvironment(env.Variables())};
}

}  // namespace

RunResult RunProgram(const fs::path& program, const std::vector<std::string>& args,
                     const Environment& environment, const RunOptions& options) {
  Pipe out = MakePipe();
  Pipe err = MakePipe();
  const UniqueFd in = PrefilledStdin(options.stdinText);
  SpawnedProcess process({.program = program,
                          .args = args,
                          .environment = environment,
                          .workingDirectory = options.workingDirectory,
                          .stdinFd = in.Get(),
                          .stdoutFd = out.write.Get(),
                          .stderrFd = err.write.Get()});
  OutputStreams streams{.out = std::move(out.read), .err = std::move(err.read)};
  out.write.Reset();
  err.write.Reset();
  SetNonBlocking(streams.out.Get());
  SetNonBlocking(streams.err.Get());

  RunResult result;
  const auto deadline = Clock::now() + options.timeLimit;
  std::optional<SignalWhen> pendingSignal = options.signalWhen;
  std::optional<ExitInfo> exit;
  while (!exit) {
    if (pendingSignal && pendingSignal->when()) {
      kill(process.Pid(), pendingSignal->signal);
      pendingSignal.reset();
    }
    // A closed stream polls as -1, which poll skips. A signal still to send
    // has its condition looked at again every few milliseconds.
    pollfd polls[] = {
        {streams.out.Get(), POLLIN, 0}, {streams.err.Get(), POLLIN, 0}, {process.ExitFd(), POLLIN, 0}};
    const int wait = pendingSignal ? std::min(MillisecondsLeft(deadline), kConditionRecheckMs)
                                   : MillisecondsLeft(deadline);
    if (poll(polls, 3, wait) == 0 && Clock::now() >= deadline) {
      result.timedOut = true;
      exit = process.Kill();
      break;
    }
    streams.ReadReady(polls[0], polls[1]);
    if (polls[2].revents != 0) {
      exit = process.TryReap();
    }
  }
  streams.Drain();
  result.exitCode = exit->code;
  result.signal = exit->signal;
  result.out = std::move(streams.outText);
  result.err = std::move(streams.errText);
  if (result.timedOut) {
    ADD_FAILURE() << program << " did not finish within " << options.timeLimit.count() << " ms and was killed"
                  << "\n--- standard output ---\n"
                  << result.out << "\n--- standard error ---\n"
                  << result.err;
  }
  return result;
}

RunResult RunVelm(const std::vector<std::string>& args, const IsolatedEnvironment& env, RunOptions options) {
  if (!options.workingDirectory) {
    options.workingDirectory = env.WorkDir();
  }
  const Command command = VelmCommand(args, env);
  return RunProgram(command.program, command.args, command.environment, options);
}

PtySession::PtySession(const fs::path& program, const std::vector<std::string>& args,
                       const Environment& environment, const PtyOptions& options)
    : timeLimit_(options.timeLimit) {
  int master = -1;
  int slave = -1;
  winsize size{.ws_row = options.rows, .ws_col = options.columns, .ws_xpixel = 0, .ws_ypixel = 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) < 0) {
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  }
  master_ = UniqueFd(master);
  const UniqueFd terminal(slave);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  SetNonBlocking(master);
  process_ = std::make_unique<SpawnedProcess>(SpawnRequest{.program = program,
                                                           .args = args,
                                                           .environment = environment,
                                                           .workingDirectory = options.workingDirectory,
                                                           .stdinFd = slave,
                                                           .stdoutFd = slave,
                                                           .stderrFd = slave,
                                                           .controllingTerminal = true});
}

PtySession::~PtySession() = default;

pid_t PtySession::Pid() const {
  return process_->Pid();
}

void PtySession::Await(Clock::duration limit) {
  pollfd polls[] = {{terminalOpen_ ? master_.Get() : -1, POLLIN, 0},
                    {exit_ ? -1 : process_->ExitFd(), POLLIN, 0}};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  if (poll(polls, 2, static_cast<int>(std::max<decltype(ms)>(ms, 0))) <= 0) {
    return;
  }
  if (polls[0].revents != 0 && ReadInto(master_.Get(), output_) == ReadOutcome::Closed) {
    terminalOpen_ = false;
  }
  if (polls[1].revents != 0) {
    exit_ = process_->TryReap();
  }
}

::testing::AssertionResult PtySession::ExpectOutput(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (const auto found = output_.find(text, matchedUpTo_); found != std::string::npos) {
      matchedUpTo_ = found + text.size();
      return ::testing::AssertionSuccess();
    }
    const auto now = Clock::now();
    if (!terminalOpen_ || now >= deadline) {
      return ::testing::AssertionFailure()
             << "\"" << text << "\" did not appear within " << limit.count() << " ms"
             << (terminalOpen_ ? "" : " (the terminal closed)") << "; output after the last match:\n"
             << output_.substr(matchedUpTo_);
    }
    Await(deadline - now);
  }
}

void PtySession::Send(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(master_.Get(), text.data(), text.size());
    if (written > 0) {
      text.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    if (written < 0 && errno == EAGAIN) {
      // The program is not reading; keep its output flowing meanwhile.
      pollfd ready{master_.Get(), POLLOUT | POLLIN, 0};
      poll(&ready, 1, 100);
      ReadInto(master_.Get(), output_);
      continue;
    }
    if (written < 0 && errno == EINTR) {
      continue;
    }
    ADD_FAILURE() << "cannot type into the terminal: " << std::strerror(errno);
    return;
  }
}

void PtySession::SendSignal(int signal) {
  kill(-process_->Pid(), signal);
}

int PtySession::Wait(std::optional<std::chrono::milliseconds> limit) {
  const auto allowed = limit.value_or(timeLimit_);
  const auto deadline = Clock::now() + allowed;
  while (!exit_) {
    const auto now = Clock::now();
    if (now >= deadline) {
      exit_ = process_->Kill();
      ADD_FAILURE() << "the program did not end within " << allowed.count() << " ms and was killed; output:\n"
                    << output_;
      return -1;
    }
    Await(deadline - now);
  }
  DrainAfterExit();
  return exit_->code;
}

// Output still in the terminal is readable after the program's end; a
// descendant holding the terminal open must not keep the test waiting, so
// this stops after a short quiet spell rather than only at the terminal's close.
void PtySession::DrainAfterExit() {
  while (terminalOpen_) {
    pollfd ready{master_.Get(), POLLIN, 0};
    if (poll(&ready, 1, 200) <= 0 || ReadInto(master_.Get(), output_) == ReadOutcome::Closed) {
      return;
    }
  }
}

std::unique_ptr<PtySession> StartVelmInPty(const std::vector<std::string>& args,
                                           const IsolatedEnvironment& env, PtyOptions options) {
  if (!options.workingDirectory) {
    options.workingDirectory = env.WorkDir();
  }
  const Command command = VelmCommand(args, env);
  return std::make_unique<PtySession>(command.program, command.args, command.environment, options);
}

}  // namespace velm::testing

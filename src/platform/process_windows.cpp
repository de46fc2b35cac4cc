#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/detached_thread.hpp"
#include "platform/process.hpp"
#include "platform/process_detail.hpp"
#include "platform/windows_detail.hpp"

namespace velm::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using windows::UniqueHandle;

// The exit code of a process velm ends by force, as TASKKILL /F gives it.
constexpr UINT kKilledExitCode = 1;

Error LastError(const std::string& what) {
  return windows::SystemError(what, ::GetLastError());
}

// What velm holds of each child it started: the process, to wait for it, and
// the job object that holds the child and everything the child starts.
struct Started {
  UniqueHandle process;
  std::shared_ptr<UniqueHandle> job;
};

// The children velm started and has not yet collected, and the job of every
// child it ever started: a job outlives its child, since descendants may
// still run in it after the child ended. Never destroyed: a detached thread
// may forget a child while the process exits.
class Children {
 public:
  static Children& Instance() {
    static Children& children = *new Children;
    return children;
  }

  // Runs `start` and records what it started, both under the lock that
  // EndDescendants takes, so that no child starts after velm began to end
  // them. False once velm is ending.
  template <class Start>
  Result<bool> Add(Start start) {
    const std::lock_guard lock(mutex_);
    if (stopped_) {
      return false;
    }
    Result<std::pair<pid_t, Started>> started = start();
    if (!started) {
      return Fail(started.error());
    }
    jobs_.push_back(started->second.job);
    running_.emplace(started->first, std::make_shared<Started>(std::move(started->second)));
    return true;
  }

  std::shared_ptr<Started> Find(pid_t pid) {
    const std::lock_guard lock(mutex_);
    const auto found = running_.find(pid);
    return found == running_.end() ? nullptr : found->second;
  }

  void Forget(pid_t pid) {
    const std::lock_guard lock(mutex_);
    running_.erase(pid);
  }

  // Stops further starts; every job, the earliest first.
  std::vector<std::shared_ptr<UniqueHandle>> StopStarting() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    return jobs_;
  }

 private:
  Children() = default;

  std::mutex mutex_;
  std::map<pid_t, std::shared_ptr<Started>> running_;
  std::vector<std::shared_ptr<UniqueHandle>> jobs_;
  bool stopped_ = false;
};

// One argument as the Microsoft C runtime splits a command line back into
// arguments: quotes around it when needed, each quote escaped, and the
// backslashes before a quote (or before the closing quote) doubled.
void AppendQuoted(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring CommandLine(const ChildSpec& spec) {
  std::wstring line;
  AppendQuoted(line, windows::Wide(spec.program));
  for (const std::string& argument : spec.args) {
    line += L' ';
    AppendQuoted(line, windows::Wide(argument));
  }
  return line;
}

bool IsBatchFile(const fs::path& path) {
  std::wstring extension = path.extension().wstring();
  std::ranges::transform(extension, extension.begin(), [](wchar_t c) { return std::towlower(c); });
  return extension == L".bat" || extension == L".cmd";
}

// The interpreter of batch files: %ComSpec% when it names one absolutely,
// else the system's own, never one found in the current folder or on PATH.
std::wstring CommandInterpreter() {
  if (const wchar_t* named = ::_wgetenv(L"ComSpec"); named != nullptr && fs::path(named).is_absolute()) {
    return named;
  }
  std::array<wchar_t, MAX_PATH> system{};
  const UINT length = ::GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
  return (fs::path(std::wstring(system.data(), length)) / L"cmd.exe").wstring();
}

// cmd.exe reads a batch file's command line by its own rules, where a quote
// inside an argument ends the quoting and lets the rest run as commands, and
// %NAME% expands even inside quotes. So every argument is quoted (which keeps
// & | < > ^ ( ) literal), backslashes before the closing quote are doubled for
// the program the batch file hands them to, and what no quoting can make
// literal is refused rather than passed.
Result<std::wstring> BatchCommandLine(const ChildSpec& spec, const fs::path& path) {
  std::wstring line = L"/d /e:on /v:off /s /c \"";
  std::vector<std::wstring> words{path.wstring()};
  for (const std::string& argument : spec.args) {
    words.push_back(windows::Wide(argument));
  }
  for (const std::wstring& word : words) {
    if (word.find_first_of(std::wstring_view(L"\"%\r\n\0", 5)) != std::wstring::npos) {
      return Fail(
          fmt::format("starting {}: {} is a batch file, which cannot safely be given an argument holding "
                      "a quote, a percent sign or a line break",
                      spec.program, path.string()));
    }
    if (&word != &words.front()) {
      line += L' ';
    }
    line += L'"';
    line += word;
    const std::size_t lastOther = word.find_last_not_of(L'\\');
    line.append(lastOther == std::wstring::npos ? word.size() : word.size() - lastOther - 1, L'\\');
    line += L'"';
  }
  line += L'"';
  return line;
}

// The program CreateProcessW runs and its command line: a batch file runs
// in the command interpreter, everything else as itself.
Result<std::pair<std::wstring, std::wstring>> Invocation(const ChildSpec& spec, const fs::path& path) {
  if (!IsBatchFile(path)) {
    return std::pair{path.wstring(), CommandLine(spec)};
  }
  Result<std::wstring> line = BatchCommandLine(spec, path);
  if (!line) {
    return Fail(line.error());
  }
  std::wstring interpreter = CommandInterpreter();
  std::wstring whole;
  AppendQuoted(whole, interpreter);
  return std::pair{std::move(interpreter), whole + L' ' + *line};
}

// "NAME=value" entries, each ended by a null, and a null after the last.
std::wstring EnvironmentBlock(const Environment& environment) {
  std::wstring block;
  for (const auto& [name, value] : environment) {
    block += windows::Wide(name + "=" + value);
    block += L'\0';
  }
  if (environment.empty()) {
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// One standard stream of a child: the handle the child gets (an inheritable
// copy, closed once the child started; invalid when the parent has none) and
// the descriptor the parent keeps (only when piped).
struct StreamEnds {
  UniqueHandle child;
  UniqueFd parent;
};

Result<UniqueHandle> InheritableCopy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                        DUPLICATE_SAME_ACCESS) == 0) {
    return Fail(LastError("duplicating a handle for a child"));
  }
  return UniqueHandle(copy);
}

Result<StreamEnds> InheritedStream(DWORD which) {
  const HANDLE own = ::GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) {
    return StreamEnds{};  // velm has none; neither has the child
  }
  Result<UniqueHandle> copy = InheritableCopy(own);
  if (!copy) {
    return Fail(copy.error());
  }
  return StreamEnds{std::move(*copy), {}};
}

Result<StreamEnds> NullStream(bool childWrites) {
  SECURITY_ATTRIBUTES inherit{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
  UniqueHandle null(::CreateFileW(L"NUL", childWrites ? GENERIC_WRITE : GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!null.Valid()) {
    return Fail(LastError("opening NUL"));
  }
  return StreamEnds{std::move(null), {}};
}

Result<StreamEnds> PipedStream(bool childWrites) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (::CreatePipe(&readEnd, &writeEnd, nullptr, 0) == 0) {
    return Fail(LastError("creating a pipe"));
  }
  UniqueHandle read(readEnd);
  UniqueHandle write(writeEnd);
  Result<UniqueHandle> childEnd = InheritableCopy(childWrites ? writeEnd : readEnd);
  if (!childEnd) {
    return Fail(childEnd.error());
  }
  UniqueHandle& parentEnd = childWrites ? read : write;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(parentEnd.Get()),
                                   (childWrites ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
  if (fd < 0) {
    return Fail("creating a pipe: no descriptor left for it");
  }
  parentEnd.Release();  // the descriptor owns it now
  return StreamEnds{std::move(*childEnd), UniqueFd(fd)};
}

Result<StreamEnds> PrepareStream(Stdio how, DWORD which, bool childWrites) {
  switch (how) {
    case Stdio::Inherit:
      return InheritedStream(which);
    case Stdio::Null:
      return NullStream(childWrites);
    case Stdio::Pipe:
      return PipedStream(childWrites);
  }
  return StreamEnds{};
}

struct StdioEnds {
  StreamEnds in;
  StreamEnds out;
  StreamEnds err;
};

Result<StdioEnds> PrepareStdio(const ChildSpec& spec) {
  auto in = PrepareStream(spec.in, STD_INPUT_HANDLE, false);
  if (!in) {
    return Fail(in.error());
  }
  auto out = PrepareStream(spec.out, STD_OUTPUT_HANDLE, true);
  if (!out) {
    return Fail(out.error());
  }
  auto err = PrepareStream(spec.err, STD_ERROR_HANDLE, true);
  if (!err) {
    return Fail(err.error());
  }
  return StdioEnds{std::move(*in), std::move(*out), std::move(*err)};
}

// A job that ends everything in it when its last handle closes, so that not
// even a crash of velm leaves the tree running; its processes cannot break
// away from it.
Result<UniqueHandle> MakeJob() {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.Valid()) {
    return Fail(LastError("creating a job object"));
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (::SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)) == 0) {
    return Fail(LastError("setting up a job object"));
  }
  return job;
}

// The attribute list that lets the child inherit its three streams and no
// other handle velm holds.
class InheritedHandles {
 public:
  static Result<std::unique_ptr<InheritedHandles>> For(std::vector<HANDLE> handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto made = std::unique_ptr<InheritedHandles>(new InheritedHandles(std::move(handles), size));
    auto* list = made->List();
    if (::InitializeProcThreadAttributeList(list, 1, 0, &size) == 0) {
      return Fail(LastError("preparing the handles a child inherits"));
    }
    made->initialised_ = true;
    if (!made->handles_.empty() &&
        ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, made->handles_.data(),
                                    made->handles_.size() * sizeof(HANDLE), nullptr, nullptr) == 0) {
      return Fail(LastError("preparing the handles a child inherits"));
    }
    return made;
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (initialised_) {
      ::DeleteProcThreadAttributeList(List());
    }
  }
  LPPROC_THREAD_ATTRIBUTE_LIST List() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
  }
  [[nodiscard]] bool Any() const { return !handles_.empty(); }

 private:
  InheritedHandles(std::vector<HANDLE> handles, SIZE_T size) : handles_(std::move(handles)), buffer_(size) {}
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> buffer_;
  bool initialised_ = false;
};

bool IsFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

Error DescribeStartFailure(DWORD code, const ChildSpec& spec, const fs::path& path) {
  const std::string prefix = "starting " + spec.program + ": ";
  if (spec.workingDirectory && !IsFolder(*spec.workingDirectory)) {
    return windows::SystemError(prefix + "chdir " + spec.workingDirectory->string(), code);
  }
  return windows::SystemError(prefix + "exec " + path.string(), code);
}

// Creates the child suspended, puts it in its job and only then lets it run,
// so that nothing it starts is ever outside the job.
Result<std::pair<pid_t, Started>> Launch(const ChildSpec& spec, const fs::path& path, StdioEnds& stdio) {
  Result<UniqueHandle> job = MakeJob();
  if (!job) {
    return Fail(job.error());
  }
  std::vector<HANDLE> inherited;
  for (const StreamEnds* stream : {&stdio.in, &stdio.out, &stdio.err}) {
    if (stream->child.Valid()) {
      inherited.push_back(stream->child.Get());
    }
  }
  auto handles = InheritedHandles::For(inherited);
  if (!handles) {
    return Fail(handles.error());
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = stdio.in.child.Get();
  startup.StartupInfo.hStdOutput = stdio.out.child.Get();
  startup.StartupInfo.hStdError = stdio.err.child.Get();
  startup.lpAttributeList = (*handles)->List();

  Result<std::pair<std::wstring, std::wstring>> invocation = Invocation(spec, path);
  if (!invocation) {
    return Fail(invocation.error());
  }
  auto& [application, commandLine] = *invocation;
  std::wstring environment = spec.environment ? EnvironmentBlock(*spec.environment) : std::wstring();
  const std::wstring folder = spec.workingDirectory ? spec.workingDirectory->wstring() : std::wstring();
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  if (spec.ownProcessGroup) {
    flags |= CREATE_NEW_PROCESS_GROUP;  // the console's Ctrl+C reaches velm alone
  }
  PROCESS_INFORMATION info{};
  if (::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr,
                       (*handles)->Any() ? TRUE : FALSE, flags,
                       spec.environment ? environment.data() : nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info) == 0) {
    return Fail(DescribeStartFailure(::GetLastError(), spec, path));
  }
  UniqueHandle process(info.hProcess);
  const UniqueHandle thread(info.hThread);
  if (::AssignProcessToJobObject(job->Get(), process.Get()) == 0) {
    const Error failure = LastError("starting " + spec.program + ": placing it in a job object");
    ::TerminateProcess(process.Get(), kKilledExitCode);
    return Fail(failure);
  }
  ::ResumeThread(thread.Get());
  return std::pair{static_cast<pid_t>(info.dwProcessId),
                   Started{std::move(process), std::make_shared<UniqueHandle>(std::move(*job))}};
}

bool HasSeparator(std::string_view program) {
  return program.find_first_of("/\\") != std::string_view::npos;
}

Result<fs::path> ResolveProgram(const std::string& program) {
  if (auto found = FindOnPath(program)) {
    return *found;
  }
  if (HasSeparator(program)) {
    return fs::path(windows::Wide(program));  // the system names what is wrong with it
  }
  return Fail("exec: \"" + program + "\": executable file not found in %PATH%");
}

// The extensions Windows tries for a program named without one.
std::vector<std::wstring> ProgramExtensions() {
  const wchar_t* listed = ::_wgetenv(L"PATHEXT");
  std::wstring_view rest = listed != nullptr && *listed != L'\0' ? listed : L".COM;.EXE;.BAT;.CMD";
  std::vector<std::wstring> extensions;
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(L';');
    if (const std::wstring_view extension = rest.substr(0, semicolon); !extension.empty()) {
      extensions.emplace_back(extension);
    }
    rest = semicolon == std::wstring_view::npos ? std::wstring_view() : rest.substr(semicolon + 1);
  }
  return extensions;
}

bool IsFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// `name` as it is when it has an extension, then with each of PATHEXT's.
std::optional<fs::path> FindProgramFile(const fs::path& name) {
  if (name.has_extension() && IsFile(name)) {
    return name;
  }
  for (const std::wstring& extension : ProgramExtensions()) {
    fs::path candidate = name;
    candidate += extension;
    if (IsFile(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

Result<ExitStatus> ExitStatusOf(pid_t pid, const Started& started) {
  DWORD code = 0;
  if (::GetExitCodeProcess(started.process.Get(), &code) == 0) {
    const Error failure = LastError("waiting for process " + std::to_string(pid));
    Children::Instance().Forget(pid);
    return Fail(failure);
  }
  Children::Instance().Forget(pid);
  return ExitStatus{.code = static_cast<int>(code), .signaled = false};
}

// Nothing while the child still runs at the end of `limit`.
Result<std::optional<ExitStatus>> WaitForExit(pid_t pid, DWORD limit) {
  const std::shared_ptr<Started> started = Children::Instance().Find(pid);
  if (started == nullptr) {
    return Fail("waiting for process " + std::to_string(pid) + ": not a child velm started");
  }
  switch (::WaitForSingleObject(started->process.Get(), limit)) {
    case WAIT_OBJECT_0:
      break;
    case WAIT_TIMEOUT:
      return std::nullopt;
    default:
      return Fail(LastError("waiting for process " + std::to_string(pid)));
  }
  Result<ExitStatus> status = ExitStatusOf(pid, *started);
  if (!status) {
    return Fail(status.error());
  }
  return *status;
}

// Windows keeps no zombies; the record of a child its owner dropped is kept
// until the child ends, so KillProcessTree still finds its job meanwhile.
void ForgetEventually(pid_t pid) {
  try {
    platform::StartDetached([pid] { (void)WaitForExit(pid, INFINITE); });
  } catch (const std::system_error&) {
    Children::Instance().Forget(pid);  // its job still ends with velm
  }
}

// Whether any process still runs in `job`.
bool JobRuns(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof(accounting),
                                  nullptr) == 0) {
    return false;
  }
  return accounting.ActiveProcesses != 0;
}

// Ends every process in `job`, and waits until none runs: the system ends
// them one after the other, out of the caller's sight.
Status EndJob(HANDLE job) {
  constexpr auto kLongest = std::chrono::seconds(10);
  constexpr auto kRecheck = milliseconds(5);
  if (::TerminateJobObject(job, kKilledExitCode) == 0 && JobRuns(job)) {
    return Fail(LastError("ending a process tree"));
  }
  const Clock::time_point deadline = Clock::now() + kLongest;
  while (JobRuns(job)) {
    if (Clock::now() >= deadline) {
      return Fail("ending a process tree: processes still run");
    }
    std::this_thread::sleep_for(kRecheck);
  }
  return {};
}

// A process velm did not start: ended alone, since nothing tells its
// descendants apart any more.
Status EndStranger(pid_t pid) {
  const UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process.Valid()) {
    return {};  // nothing of it runs
  }
  if (::TerminateProcess(process.Get(), kKilledExitCode) == 0 &&
      ::WaitForSingleObject(process.Get(), 0) != WAIT_OBJECT_0) {
    return Fail(LastError("ending process " + std::to_string(pid)));
  }
  ::WaitForSingleObject(process.Get(), INFINITE);
  return {};
}

// The two captured streams, each read to its end on a thread of its own:
// anonymous pipes cannot be waited on together.
class Readers {
 public:
  Readers(const Child& child, Captured& into) {
    Read(child.StdoutFd(), into.out);
    Read(child.StderrFd(), into.err);
  }
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  // Whether both streams ended before `deadline` (none: wait for them).
  bool AwaitEnd(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    const auto done = [this] { return running_ == 0; };
    if (!deadline) {
      ended_.wait(lock, done);
      return true;
    }
    return ended_.wait_until(lock, *deadline, done);
  }

 private:
  void Read(int fd, std::string& into) {
    if (fd < 0) {
      return;
    }
    ++running_;
    threads_.emplace_back([this, fd, &into] {
      std::array<char, 65536> buffer{};
      int got = 0;
      while ((got = ::_read(fd, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
        const std::size_t room = kMaxCapturedBytes - std::min(into.size(), kMaxCapturedBytes);
        into.append(buffer.data(), std::min(room, static_cast<std::size_t>(got)));
      }
      const std::lock_guard lock(mutex_);
      --running_;
      ended_.notify_all();
    });
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

struct EnvironmentFreer {
  void operator()(wchar_t* block) const { ::FreeEnvironmentStringsW(block); }
};

}  // namespace

namespace detail {

Result<ExitStatus> AwaitExit(pid_t pid) {
  auto ended = WaitForExit(pid, INFINITE);
  if (!ended) {
    return Fail(ended.error());
  }
  return **ended;
}

void ForgetChild(pid_t pid) {
  ForgetEventually(pid);
}

bool DrainOutput(const Child& child, Captured& into, std::optional<Clock::time_point> deadline) {
  Readers readers(child, into);
  if (readers.AwaitEnd(deadline)) {
    return true;
  }
  // The readers are joined on the way out, and their streams end only with
  // the child's tree.
  [[maybe_unused]] const Status killed = KillProcessTree(child.Pid());
  return false;
}

}  // namespace detail

Result<ExitStatus> Child::WaitFor(std::chrono::milliseconds limit) {
  if (status_ || pid_ <= 0) {
    return Wait();
  }
  const DWORD shortest = static_cast<DWORD>(std::clamp<long long>(limit.count(), 0, INFINITE - 1));
  auto ended = WaitForExit(pid_, shortest);
  if (!ended) {
    return Fail(ended.error());
  }
  if (!*ended) {
    return Fail("process " + std::to_string(pid_) + " still running after " + std::to_string(limit.count()) +
                "ms");
  }
  status_ = **ended;
  return *status_;
}

Result<Child> StartChild(const ChildSpec& spec) {
  auto path = ResolveProgram(spec.program);
  if (!path) {
    return Fail(path.error());
  }
  auto stdio = PrepareStdio(spec);
  if (!stdio) {
    return Fail(stdio.error());
  }
  pid_t pid = -1;
  const Result<bool> added = Children::Instance().Add([&]() -> Result<std::pair<pid_t, Started>> {
    auto launched = Launch(spec, *path, *stdio);
    if (launched) {
      pid = launched->first;
    }
    return launched;
  });
  if (!added) {
    return Fail(added.error());
  }
  if (!*added) {
    return Fail("starting " + spec.program + ": velm is ending");
  }
  Child child;
  child.pid_ = pid;
  child.stdinFd_ = std::move(stdio->in.parent);
  child.stdoutFd_ = std::move(stdio->out.parent);
  child.stderrFd_ = std::move(stdio->err.parent);
  return child;
}

Status KillProcessTree(pid_t pid) {
  const std::shared_ptr<Started> started = Children::Instance().Find(pid);
  if (started == nullptr) {
    return EndStranger(pid);
  }
  return EndJob(started->job->Get());
}

// Every process velm starts runs in a job with its whole tree, whatever
// becomes of its parent, and Windows keeps no ended process waiting to be
// collected: nothing is left to adopt.
void AdoptOrphans() {}

Status EndDescendants(std::span<const pid_t> childrenFirst) {
  const std::vector<std::shared_ptr<UniqueHandle>> jobs = Children::Instance().StopStarting();
  Status outcome;
  for (const pid_t pid : childrenFirst) {
    if (Status ended = KillProcessTree(pid); !ended && outcome) {
      outcome = std::move(ended);
    }
  }
  for (const std::shared_ptr<UniqueHandle>& job : jobs) {
    if (Status ended = EndJob(job->Get()); !ended && outcome) {
      outcome = std::move(ended);
    }
  }
  return outcome;
}

std::optional<fs::path> FindOnPath(const std::string& program) {
  if (program.empty()) {
    return std::nullopt;
  }
  const fs::path name(windows::Wide(program));
  if (HasSeparator(program) || name.has_root_name()) {
    return FindProgramFile(name);
  }
  const wchar_t* searchPath = ::_wgetenv(L"PATH");
  std::wstring_view rest = searchPath == nullptr ? std::wstring_view() : std::wstring_view(searchPath);
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(L';');
    const fs::path folder(rest.substr(0, semicolon));
    rest = semicolon == std::wstring_view::npos ? std::wstring_view() : rest.substr(semicolon + 1);
    if (!folder.is_absolute()) {
      continue;
    }
    if (auto found = FindProgramFile(folder / name)) {
      return found;
    }
  }
  return std::nullopt;
}

std::string DescribeExit(const ExitStatus& status) {
  if (!status.signaled) {
    return "exit status " + std::to_string(status.code);
  }
  return "signal " + std::to_string(status.code - 128);
}

Environment CurrentEnvironment() {
  Environment variables;
  const std::unique_ptr<wchar_t, EnvironmentFreer> owned(::GetEnvironmentStringsW());
  const wchar_t* block = owned.get();
  if (block == nullptr) {
    return variables;
  }
  // Entries whose name starts with '=' are the system's own (each drive's
  // current folder), not variables.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    const std::size_t equals = text.find(L'=');
    if (equals != std::wstring_view::npos && equals > 0) {
      variables.emplace_back(windows::Narrow(text.substr(0, equals)),
                             windows::Narrow(text.substr(equals + 1)));
    }
  }
  return variables;
}

}  // namespace velm::platform

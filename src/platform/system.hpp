#pragma once
// Facts about the machine and this process.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::platform {

// The program's arguments after its name, as UTF-8 whatever the system's
// code page (Windows hands main() its arguments in the legacy one).
std::vector<std::string> ProgramArguments(int argc, char** argv);

unsigned LogicalCpus();
std::uint64_t TotalMemoryBytes();
bool HasBattery();
// The user's locale, for example "en_GB.UTF-8"; "C" when none is set.
std::string Locale();
// A stable identifier of this machine (/etc/machine-id), if there is one.
std::optional<std::string> HostId();
int ProcessId();
// From now on the calling thread runs only on processors that other work
// leaves idle, for work that may wait but must not slow down what the
// developer waits for. On Linux, threads it starts later inherit this.
void LowerThisThreadsPriority();
// The operating system and architecture of this build, as velm reports them
// ("linux", "amd64" on x86-64 Linux).
std::string_view OsName();
std::string_view ArchName();

}  // namespace velm::platform

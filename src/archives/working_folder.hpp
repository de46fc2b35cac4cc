#pragma once
// A working folder for the calling thread alone.
#include <filesystem>

namespace velm::archives {

// Makes `folder` the working folder of the calling thread, leaving the rest
// of the process's as it was; the thread's umask becomes its own too. False,
// with nothing changed, where the system refuses (some container sandboxes).
bool EnterWorkingFolderOfItsOwn(const std::filesystem::path& folder);

}  // namespace velm::archives

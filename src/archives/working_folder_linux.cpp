#include <sched.h>
#include <unistd.h>

#include "archives/working_folder.hpp"

namespace velm::archives {

bool EnterWorkingFolderOfItsOwn(const std::filesystem::path& folder) {
  // Threads share one working folder and umask through CLONE_FS; unsharing
  // it gives this thread a copy of both.
  return ::unshare(CLONE_FS) == 0 && ::chdir(folder.c_str()) == 0;
}

}  // namespace velm::archives

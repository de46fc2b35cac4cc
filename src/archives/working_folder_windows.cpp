#include "archives/working_folder.hpp"

namespace velm::archives {

// Windows keeps one working folder for the whole process: the extraction
// names its entries by absolute paths instead.
bool EnterWorkingFolderOfItsOwn(const std::filesystem::path& /*folder*/) {
  return false;
}

}  // namespace velm::archives

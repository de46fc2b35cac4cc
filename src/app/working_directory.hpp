#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace velm::app {

// The command's working directory for an optional directory argument: the
// current directory, or the argument taken from it and made clean.
Result<std::filesystem::path> findWorkingDirectory(const std::optional<std::string>& argument);

}  // namespace velm::app

#pragma once
// The checks a command makes before it works on a project.
#include <filesystem>

#include "core/app.hpp"

namespace velm::commands {

// Whether a usable login is stored, logging in when needed. When not, prints
// "Failed to authenticate:" with the error and marks the run failed.
bool loggedIn(core::App& app);

// Whether this velm may work on the project in `projectDirectory`; the check
// prints its own notice when not. A check that fails is reported as an
// unrecoverable error and counts as not allowed.
bool velmAllowedForProject(const std::filesystem::path& projectDirectory);

}  // namespace velm::commands

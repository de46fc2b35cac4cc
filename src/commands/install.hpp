#pragma once
// What `velm install` does once the login is settled. The undo of an upgrade
// ends with it too, so that the installed packages match the restored
// package.json and yarn.lock.
#include "commands/command.hpp"

namespace velm::commands {

// The working folder's package.json is checked, and this velm against its
// template; then the project is installed (project::install). A failure is
// printed and the run ends with exit code 1. Returns whether the project was
// installed.
bool installProject(const Invocation& invocation);

}  // namespace velm::commands

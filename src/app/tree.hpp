#pragma once
// The command tree: parses the command line, loads the configuration, checks
// the chosen command's arguments and runs it between the invocation hooks.
#include <string>
#include <vector>

#include "app/help.hpp"
#include "core/app.hpp"
#include "platform/error.hpp"

namespace velm::app {

// Parses and runs one command in `app`. A parser error (unknown command or
// option, failed argument rule) has already been printed with the usage text
// when it is returned.
Status RunCommandLine(const std::vector<std::string>& args, core::App& app);

// The tree a run parses, as its help, completion and manual page describe it.
// Building it binds the global options' defaults in `app`'s configuration.
TreeDescription DescribeCommandTree(core::App& app);

}  // namespace velm::app

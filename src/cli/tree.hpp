#pragma once
// The command tree: parses the command line, loads the configuration, checks
// the chosen command's arguments and runs it between the invocation hooks.
#include <optional>
#include <string>
#include <vector>

#include "commands/command.hpp"
#include "platform/error.hpp"

namespace velm::cli {

// Parses and runs one command. A parser error (unknown command or option,
// failed argument rule) has already been printed with the usage text when it
// is returned.
Status RunCommandLine(const std::vector<std::string>& args);

// Argument rules: each returns the first problem with the positional
// arguments, or nothing.
using ArgumentRule = std::function<std::optional<Error>(const std::vector<std::string>&)>;
ArgumentRule ExactArgs(std::size_t count);
ArgumentRule OnlyValidArgs(const std::string& commandPath, std::vector<std::string> valid);
// Runs each rule in order; the first failure is the result.
ArgumentRule matchAll(std::vector<ArgumentRule> rules);

}  // namespace velm::cli

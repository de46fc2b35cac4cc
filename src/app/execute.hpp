#pragma once

namespace velm::app {

// The program: start-up, the command tree, one command, the exit code.
int Execute(int argc, char** argv);

}  // namespace velm::app

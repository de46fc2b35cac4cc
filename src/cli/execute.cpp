#include "cli/execute.hpp"

namespace velm {
int Execute(int, char**) { return 0; }
}  // namespace velm

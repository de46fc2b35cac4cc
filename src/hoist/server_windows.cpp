// The service as the velm program serves it on Windows: linked in. A DLL
// cannot call velm's own functions back, as the Linux module does through the
// program's dynamic symbol table.
#include "hoist/hoist.hpp"

namespace velm::hoist {

Server LoadedServer() {
  return serveHoist;
}

}  // namespace velm::hoist

// The entry of libvelm-hoist.so, the hoist as the velm program loads it on
// first use: the HTTP library it is built on (and the TLS, compression and
// C++ libraries behind that) would otherwise be mapped at every start of
// velm. velm's own functions it calls are the program's, found through its
// dynamic symbol table.
#include <exception>
#include <memory>

#include "hoist/hoist.hpp"

extern "C" __attribute__((visibility("default"))) void velm_hoist_serve(
    int port, std::shared_ptr<velm::core::UsageSession>* session, velm::Status* served) {
  // Nothing may unwind into the program: it has a C++ runtime of its own.
  try {
    *served = velm::hoist::serveHoist(port, *session);
  } catch (const std::exception& failure) {
    *served = velm::Fail(std::string("the hoist stopped: ") + failure.what());
  } catch (...) {
    *served = velm::Fail("the hoist stopped");
  }
}

// The identity of this build, stamped by the build system.
#include "core/build_info.hpp"

namespace velm::core {

const std::string& Version() {
  static const std::string version = sizeof(VELM_BUILD_VERSION) > 1 ? VELM_BUILD_VERSION : "dev";
  return version;
}

const std::string& Commit() {
  static const std::string commit = sizeof(VELM_BUILD_COMMIT) > 1 ? VELM_BUILD_COMMIT : "none";
  return commit;
}

}  // namespace velm::core

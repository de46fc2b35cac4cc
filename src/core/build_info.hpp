#pragma once
// The identity of this build: stamped by the build system, "dev" and "none"
// when it was not.
#include <string>

namespace velm::core {

const std::string& Version();
const std::string& Commit();

}  // namespace velm::core

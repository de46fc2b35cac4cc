#pragma once
// What the hoist's Windows files share about Winsock. Only *_windows.cpp
// files include it.
#include "platform/error.hpp"

namespace velm::hoist {

// Starts Winsock once for the process, before its first socket; the error of
// that one start on every call when it failed.
Status StartWinsock();

}  // namespace velm::hoist

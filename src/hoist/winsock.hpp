#pragma once
// What the hoist's Windows files share about Winsock. Only *_windows.cpp
// files include it.
#include <string>

#include "platform/error.hpp"

namespace velm::hoist {

// Starts Winsock once for the process, before its first socket; the error of
// that one start on every call when it failed.
Status StartWinsock();

// `what` and the system's text for the calling thread's last Winsock error.
Error SocketError(const std::string& what);

}  // namespace velm::hoist

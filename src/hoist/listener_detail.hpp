#pragma once
// What each system supplies to LoopbackListener: a TCP socket of its own
// that no other socket may share a port with.
#include <string>

#include "hoist/socket.hpp"
#include "platform/error.hpp"

namespace velm::hoist::detail {

// The failure of `step` while listening on 127.0.0.1:`port`, with the
// system's reason for the calling thread's last socket error.
Error ListenError(int port, const std::string& step);

// A socket that is not inherited by children and will not share its port.
Result<UniqueSocket> UnsharedSocket(int port);

}  // namespace velm::hoist::detail

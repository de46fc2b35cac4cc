#pragma once
// The system's socket calls, for the parts of the hoist that differ between
// the systems in their headers alone.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace velm::hoist {

#ifdef _WIN32
using SocketLength = int;
#else
using SocketLength = socklen_t;
#endif

}  // namespace velm::hoist

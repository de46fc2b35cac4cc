#pragma once
// httplib, as the hoist includes it.
//
// On Windows httplib starts Winsock from a static object in every file that
// includes it, so velm.exe would load ws2_32 at every start although only
// `start` opens a socket. The hoist starts Winsock itself before its first
// socket (StartWinsock); here that object gets a name of its own, so it
// cannot stand in for the real one of a file that includes httplib directly,
// and a start that does nothing and leaves nothing to clean up.
#ifdef _WIN32
#include <winsock2.h>
#define WSInit VelmHoistStartsWinsockItself
#define WSAStartup(version, data) (static_cast<void>(version), static_cast<void>(data), WSASYSNOTREADY)
#include <httplib.h>
#undef WSAStartup
#undef WSInit
#else
#include <httplib.h>
#endif

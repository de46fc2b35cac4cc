// What only Windows asks of the hoist's listener: a port nobody can share,
// since a Windows socket that asks to reuse an address takes over one that
// another socket listens on, and sockets that velm's children never inherit.
#include <gtest/gtest.h>

#include <winsock2.h>

#include "hoist/listener.hpp"
#include "hoist/socket.hpp"
#include "support/loopback_address.hpp"

namespace velm::hoist {
namespace {

TEST(ExclusivePortTest, NoSocketBindsTheListenersPortEvenAskingToShareIt) {
  Result<LoopbackListener> listener = LoopbackListener::Open(0);
  ASSERT_TRUE(listener) << listener.error().Text();
  for (const int option : {0, SO_REUSEADDR}) {
    const UniqueSocket intruder(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_TRUE(intruder.Valid());
    if (option != 0) {
      const BOOL yes = TRUE;
      ASSERT_EQ(
          ::setsockopt(intruder.Get(), SOL_SOCKET, option, reinterpret_cast<const char*>(&yes), sizeof yes),
          0);
    }
    const sockaddr_in address = velm::testing::LoopbackAddress(listener->Port());
    EXPECT_NE(::bind(intruder.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << option;
  }
  const Result<LoopbackListener> second = LoopbackListener::Open(listener->Port());
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().Text().find(": bind: "), std::string::npos) << second.error().Text();
}

// Wine lets no socket share a port that one listens on, whatever it asks:
// under wine only the option itself tells that the port is held alone.
TEST(ExclusivePortTest, ListenerHoldsItsPortAloneAndIsNotInherited) {
  Result<LoopbackListener> listener = LoopbackListener::Open(0);
  ASSERT_TRUE(listener) << listener.error().Text();
  const UniqueSocket socket(listener->Release());
  BOOL exclusive = FALSE;
  int length = sizeof exclusive;
  ASSERT_EQ(::getsockopt(socket.Get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&exclusive),
                         &length),
            0);
  EXPECT_TRUE(exclusive);
  DWORD flags = 0;
  ASSERT_NE(::GetHandleInformation(reinterpret_cast<HANDLE>(socket.Get()), &flags), 0);
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0U);
}

}  // namespace
}  // namespace velm::hoist

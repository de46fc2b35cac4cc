// Connections that take their time: slow and idle peers never keep the hoist
// from answering others, and the limits on waiting and on open connections.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hoist_fixture.hpp"

namespace velm::hoist {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::RawConnection;
using testing::RunningHoist;

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n";
// A head that goes on as long as bytes are added to its last header line.
const std::string kOpenHead = "GET /health HTTP/1.1\r\nHost: localhost\r\nX-Slow: ";

bool AnsweredOk(const std::string& received) {
  return received.starts_with("HTTP/1.1 200 OK\r\n") && received.ends_with("\r\n\r\nOK");
}

std::vector<std::unique_ptr<RawConnection>> Open(int port, std::size_t count) {
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (std::size_t index = 0; index < count; ++index) {
    connections.push_back(std::make_unique<RawConnection>(port));
  }
  return connections;
}

// Adds a byte to each connection's head every few milliseconds until it ends.
class Dribbler {
 public:
  explicit Dribbler(const std::vector<std::unique_ptr<RawConnection>>& connections)
      : thread_([this, &connections] {
          while (!done_) {
            for (const auto& connection : connections) {
              static_cast<void>(connection->Send("a"));
            }
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  Dribbler(const Dribbler&) = delete;
  Dribbler& operator=(const Dribbler&) = delete;
  ~Dribbler() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

TEST(SlowClientsTest, HealthIsAnsweredWhileSlowAndIdleConnectionsStayOpen) {
  LogCapture log;
  // Nothing is cut off while the test runs.
  RunningHoist hoist(nullptr, ConnectionLimits{.idle = 120s, .head = 120s});
  // As many slow heads as a pool of 32 workers would give each a worker.
  const auto slow = Open(hoist.Port(), 32);
  const auto idle = Open(hoist.Port(), 8);
  for (const auto& connection : slow) {
    ASSERT_TRUE(connection->Connected());
    ASSERT_TRUE(connection->Send(kOpenHead));
  }
  {
    Dribbler dribbler(slow);
    for (int request = 0; request < 3; ++request) {
      const httplib::Result answer = hoist.Client()->Get("/health");
      ASSERT_TRUE(answer) << httplib::to_string(answer.error());
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->body, "OK");
    }
  }
  // The slow and idle peers were waited for, not dropped: each is answered
  // once it completes its request.
  for (const auto& connection : slow) {
    ASSERT_TRUE(connection->Send("\r\n\r\n"));
    EXPECT_TRUE(AnsweredOk(connection->Read(AnsweredOk)));
  }
  for (const auto& connection : idle) {
    ASSERT_TRUE(connection->Connected());
    ASSERT_TRUE(connection->Send(kHealth));
    EXPECT_TRUE(AnsweredOk(connection->Read(AnsweredOk)));
  }
}

TEST(SlowClientsTest, HeadNotWholeWithinItsLimitIsCutOff) {
  // The limit counts from the head's first byte: bytes that keep coming do
  // not extend it.
  RunningHoist hoist(nullptr, ConnectionLimits{.idle = 120s, .head = 300ms});
  for (const bool keepsSending : {false, true}) {
    RawConnection connection(hoist.Port());
    ASSERT_TRUE(connection.Connected());
    ASSERT_TRUE(connection.Send(kOpenHead));
    std::string answer;
    if (keepsSending) {
      std::atomic<bool> done = false;
      std::thread dribbler([&] {
        while (!done && connection.Send("a")) {
          std::this_thread::sleep_for(20ms);
        }
      });
      EXPECT_TRUE(connection.ReadUntilClosed(answer));
      done = true;
      dribbler.join();
    } else {
      EXPECT_TRUE(connection.ReadUntilClosed(answer));
    }
    // A reset may overtake the answer of a peer that went on sending.
    if (!keepsSending || !answer.empty()) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << answer;
    }
  }
}

TEST(SlowClientsTest, ConnectionWaitingForARequestIsClosedAfterTheIdleLimit) {
  RunningHoist hoist(nullptr, ConnectionLimits{.idle = 300ms, .head = 120s});
  for (const bool askedBefore : {false, true}) {
    RawConnection connection(hoist.Port());
    ASSERT_TRUE(connection.Connected());
    std::string received;
    if (askedBefore) {
      ASSERT_TRUE(connection.Send(kHealth));
      received = connection.Read(AnsweredOk);
      ASSERT_TRUE(AnsweredOk(received)) << received;
      received.clear();
    }
    EXPECT_TRUE(connection.ReadUntilClosed(received)) << askedBefore;
    EXPECT_EQ(received, "");
  }
}

// A kept-alive connection's next request is read by the worker that answered
// the last one when it comes at once, else by the loop: either way it is
// answered, and its head is held to the same limits.
TEST(SlowClientsTest, NextRequestsOnAKeptConnectionAreAnsweredAndHeldToTheLimits) {
  RunningHoist hoist(nullptr, ConnectionLimits{.idle = 120s, .head = 120s, .headBytes = 1024});
  for (const auto pause : {0ms, 2ms, 50ms}) {
    RawConnection connection(hoist.Port());
    ASSERT_TRUE(connection.Connected());
    for (int request = 0; request < 3; ++request) {
      ASSERT_TRUE(connection.Send(kHealth.substr(0, 10)));
      std::this_thread::sleep_for(pause);  // part of a head, then the rest
      ASSERT_TRUE(connection.Send(kHealth.substr(10)));
      const std::string received = connection.Read(AnsweredOk);
      ASSERT_TRUE(AnsweredOk(received)) << pause.count() << " ms, request " << request << ": " << received;
      std::this_thread::sleep_for(pause);
    }
    ASSERT_TRUE(connection.Send(kOpenHead + std::string(2048, 'a')));
    std::string answer;
    EXPECT_TRUE(connection.ReadUntilClosed(answer)) << pause.count() << " ms";
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << answer;
  }
}

TEST(SlowClientsTest, AtTheCapTheConnectionWaitingLongestMakesRoom) {
  RunningHoist hoist(nullptr, ConnectionLimits{.connections = 4});
  const auto waiting = Open(hoist.Port(), 4);
  // Whether the hoist has taken all four in, as it answers the last.
  ASSERT_TRUE(waiting.back()->Send(kHealth));
  ASSERT_TRUE(AnsweredOk(waiting.back()->Read(AnsweredOk)));
  ASSERT_TRUE(waiting[1]->Send(kOpenHead));

  const httplib::Result answer = hoist.Client()->Get("/health");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);
  std::string received;
  EXPECT_TRUE(waiting[0]->ReadUntilClosed(received));
  EXPECT_EQ(received, "");
  // The others are still served.
  for (std::size_t index = 1; index < waiting.size(); ++index) {
    if (index == 1) {
      ASSERT_TRUE(waiting[index]->Send("\r\n\r\n"));
    } else {
      ASSERT_TRUE(waiting[index]->Send(kHealth));
    }
    EXPECT_TRUE(AnsweredOk(waiting[index]->Read(AnsweredOk))) << index;
  }
}

}  // namespace
}  // namespace velm::hoist

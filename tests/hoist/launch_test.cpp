// Choosing the port, the child's environment, and starting the hoist the way
// `start`, `build` and `run` do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <utility>

#include "hoist/hoist.hpp"
#include "hoist/listener.hpp"
#include "hoist_fixture.hpp"
#include "support/processes.hpp"
#include "support/scoped_environment.hpp"

namespace velm::hoist {
namespace {

using testing::LogCapture;
using testing::RecordingSession;
using velm::testing::PollUntil;
using velm::testing::ScopedEnvironment;

// Follows the hoist from picking a port to answering a child. The tests probe for a free port,
// rewrite the inherited variables around it, launch with the real serving function, and start on a
// port already held. They use real loopback sockets and the process environment, and a listener
// kept in a local variable is what makes a port count as taken.
TEST(GetFreePortTest, PreferredPortWhenFreeOtherwiseOneTheSystemChooses) {
  Result<LoopbackListener> held = LoopbackListener::Open(kPreferredPort);
  if (held) {
    // Free a moment ago: probed and handed back.
    ASSERT_TRUE(held->Close());
    const Result<int> free = getFreePort(kPreferredPort);
    ASSERT_TRUE(free) << free.error().Text();
    EXPECT_EQ(*free, kPreferredPort);
    // Opened again so that this test itself occupies the port for the second half. Had the first
    // Open failed, `held` would still carry that error.
    held = LoopbackListener::Open(kPreferredPort);
  }
  // An error here means another process holds the preferred port, so the outcome would depend on
  // the machine.
  if (!held) {
    GTEST_SKIP() << "port " << kPreferredPort << " is in use on this machine: " << held.error().Text();
  }
  const Result<int> other = getFreePort(kPreferredPort);
  ASSERT_TRUE(other) << other.error().Text();
  EXPECT_NE(*other, kPreferredPort);
  EXPECT_GT(*other, 0);
  // Only probed: nothing listens there any more.
  EXPECT_TRUE(LoopbackListener::Open(*other));
}

TEST(GetFreePortTest, TakenPreferredPortIsNeverReturned) {
  Result<LoopbackListener> taken = LoopbackListener::Open(0);
  ASSERT_TRUE(taken) << taken.error().Text();
  // The port comes from the system, so unlike the test above this one never has to skip.
  const Result<int> port = getFreePort(taken->Port());
  ASSERT_TRUE(port) << port.error().Text();
  EXPECT_NE(*port, taken->Port());
}

TEST(ChildEnvironmentTest, KeepsTheInheritedOrderWithTheHoistsPortLast) {
  const platform::Environment inherited = {{"PATH", "/usr/bin"},      {"VTL_VELM_PORT", "43210"},
                                           {"HOME", "/home/dev"},     {"vtl_velm_port", "1"},
                                           {"Vtl_Velm_Port", "2"},    {"A_LATE", "x"},
                                           {"VTL_VELM_PORTS", "kept"}};
  // Seven entries go in and five come out: the three spellings of the port variable are dropped
  // whatever their case, four entries stay, and one is appended. VTL_VELM_PORTS stays because the
  // whole name is compared, and A_LATE stays behind HOME because nothing is sorted.
  EXPECT_EQ(childEnvironment(inherited, 9280), (platform::Environment{{"PATH", "/usr/bin"},
                                                                      {"HOME", "/home/dev"},
                                                                      {"A_LATE", "x"},
                                                                      {"VTL_VELM_PORTS", "kept"},
                                                                      {"VTL_VELM_PORT", "9280"}}));
  EXPECT_EQ(childEnvironment({}, 51234), (platform::Environment{{"VTL_VELM_PORT", "51234"}}));
}

TEST(LaunchHoistTest, ChildEnvironmentNamesTheServingHoist) {
  // The stale 43210 must not reach the child, while the unrelated mark must.
  ScopedEnvironment environment({{"VTL_VELM_PORT", "43210"}, {"VELM_HOIST_TEST_MARK", "kept"}});
  LogCapture log;
  auto session = std::make_shared<RecordingSession>();
  const Result<Launch> launch = launchHoist(session, serveHoist);
  ASSERT_TRUE(launch) << launch.error().Text();
  ASSERT_FALSE(launch->environment.empty());
  EXPECT_EQ(launch->environment.back(),
            (std::pair<std::string, std::string>(kPortVariable, std::to_string(launch->port))));
  EXPECT_THAT(launch->environment,
              ::testing::Contains(std::pair<std::string, std::string>("VELM_HOIST_TEST_MARK", "kept")));

  // The launch does not wait for the listener; a child retries until it answers.
  httplib::Client client("127.0.0.1", launch->port);
  // A refused connection yields an empty result, which counts as not yet.
  EXPECT_TRUE(PollUntil([&] {
    const httplib::Result answer =
        client.Post("/analytics", R"({"type":"check-in:application:immediate"})", "application/json");
    return answer && answer->status == 200;
  }));
  EXPECT_EQ(session->Metadata().count("check-in:application:immediate"), 1U);
}

TEST(StartHoistTest, ListenerThatCannotBeOpenedIsPrintedAndEndsTheHoist) {
  Result<LoopbackListener> taken = LoopbackListener::Open(0);
  ASSERT_TRUE(taken) << taken.error().Text();
  LogCapture log;
  startHoist(taken->Port(), nullptr);
  // Read without polling, so the message must be written before startHoist returns.
  EXPECT_EQ(log.Text(),
            "listen on 127.0.0.1:" + std::to_string(taken->Port()) + ": bind: Address already in use\n");
}

}  // namespace
}  // namespace velm::hoist

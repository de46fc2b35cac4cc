// Which requests the loopback-host check and the cross-origin layer let in.
#include "hoist/policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velm::hoist {
namespace {

// Feeds host and origin strings straight to the two decisions, with no service running. Hosts are
// either loopback or not, while an origin is weighed against the request's method and host to give
// one of four outcomes.
TEST(PolicyTest, LoopbackHostsWithOrWithoutAPort) {
  for (const char* host :
       {"127.0.0.1", "127.0.0.1:9280", "localhost", "LOCALHOST:3000", "[::1]", "[::1]:65535"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  // Near misses: another address of the loopback network, an IPv6 address without brackets, a
  // six-digit port and stray spaces are all refused.
  for (const char* host : {"", "evil.example", "localhost.evil.example", "127.0.0.1.evil.example",
                           "127.0.0.2", "localhost:", "localhost:port", "localhost:123456", "0.0.0.0:9280",
                           "::1", "localhost:9280 ", " localhost"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

TEST(PolicyTest, OriginDecidesWhatTheCrossOriginLayerDoes) {
  struct Case {
    std::string method;
    std::string host;
    std::string origin;
    CrossOrigin decision;
  };
  const std::vector<Case> cases = {
      {"POST", "127.0.0.1:9280", "", CrossOrigin::NotCrossOrigin},
      {"POST", "127.0.0.1:9280", "http://127.0.0.1:9280", CrossOrigin::NotCrossOrigin},
      {"POST", "localhost:9280", "https://localhost:9280", CrossOrigin::NotCrossOrigin},
      {"POST", "localhost", "http://localhost", CrossOrigin::NotCrossOrigin},
      {"POST", "127.0.0.1:9280", "http://localhost:8080", CrossOrigin::Allowed},
      {"GET", "127.0.0.1:9280", "https://127.0.0.1:1", CrossOrigin::Allowed},
      {"OPTIONS", "127.0.0.1:9280", "http://127.0.0.1:3000", CrossOrigin::Preflight},
      {"OPTIONS", "127.0.0.1:9280", "http://evil.example", CrossOrigin::Refused},
      {"POST", "127.0.0.1:9280", "http://evil.example", CrossOrigin::Refused},
      {"POST", "127.0.0.1:9280", "http://127.0.0.1", CrossOrigin::Refused},
      {"POST", "127.0.0.1:9280", "http://LOCALHOST:8080", CrossOrigin::Refused},
      {"POST", "127.0.0.1:9280", "null", CrossOrigin::Refused},
      {"POST", "127.0.0.1:9280", "ftp://localhost:21", CrossOrigin::Refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyOrigin(c.method, c.host, c.origin), c.decision) << c.method << " " << c.origin;
  }
}

}  // namespace
}  // namespace velm::hoist

// One HTTP exchange: what goes out, what comes back, and which failures are
// transport errors rather than responses.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "http/http.hpp"
#include "support/scoped_environment.hpp"

namespace velm::http {
namespace {

using namespace std::chrono_literals;
using velm::testing::ScopedEnvironment;

// Echoes what it received in a response it is told to give.
class EchoServer {
 public:
  EchoServer() {
    server_.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.status = 418;
      response.set_content(request.method + "|" + request.get_header_value("X-Probe") + "|" + request.body,
                           "text/plain");
    });
    server_.Get("/plain", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("plain", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing before the accept loop runs.
    while (!server_.is_running()) {
      std::this_thread::sleep_for(1ms);
    }
  }
  ~EchoServer() {
    server_.stop();
    thread_.join();
  }
  [[nodiscard]] std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpSend, SendsMethodHeadersAndBodyAndReturnsAnyStatus) {
  EchoServer server;
  Request request;
  request.method = "POST";
  request.url = server.Url("/echo");
  request.headers = {{"X-Probe", "probe value"}, {"Content-Type", "application/json"}};
  request.body = R"({"query": "{ ping }"})";
  Result<Response> response = Send(request);
  ASSERT_TRUE(response.has_value()) << response.error().Text();
  EXPECT_EQ(response->status, 418);
  EXPECT_EQ(response->body, R"(POST|probe value|{"query": "{ ping }"})");
}

TEST(HttpSend, EnvironmentProxyAppliesOnlyWhenAskedFor) {
  EchoServer server;
  // Nothing listens on port 9 of the loopback: a request through the proxy fails.
  ScopedEnvironment environment(
      {{"http_proxy", "http://127.0.0.1:9"}, {"no_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}});
  Request request;
  request.url = server.Url("/plain");

  Result<Response> direct = Send(request);
  ASSERT_TRUE(direct.has_value()) << direct.error().Text();
  EXPECT_EQ(direct->body, "plain");

  request.useEnvironmentProxy = true;
  EXPECT_FALSE(Send(request).has_value());
}

TEST(HttpSend, RefusedConnectionIsATransportError) {
  Request request;
  request.url = "http://127.0.0.1:9/nothing";
  Result<Response> response = Send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_NE(response.error().Text().find("127.0.0.1:9"), std::string::npos) << response.error().Text();
  EXPECT_TRUE(response.error().Is(platform::ConnectionRefused)) << response.error().Text();
}

}  // namespace
}  // namespace velm::http

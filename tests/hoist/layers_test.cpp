// The layers in front of the routes: recovery, the loopback-host check and the
// cross-origin policy; and connections that carry more than one request.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hoist_fixture.hpp"
#include "support/text.hpp"

namespace velm::hoist {
namespace {

using testing::BrokenSession;
using testing::LogCapture;
using testing::RawConnection;
using testing::RecordingSession;
using testing::RunningHoist;
using testing::StderrCapture;

// Sends requests through a running hoist and checks which ones the layers pass on, answer
// themselves or turn into errors. The recording session and the captured log show whether a
// handler was reached: a refused request must leave both untouched. The later tests write raw
// bytes to a socket, because a client library would neither pipeline requests nor send
// contradictory lengths.
constexpr const char* kCheckIn = R"({"type":"check-in:transport:immediate"})";

// Member order matters. The hoist is declared last and so destroyed first, which stops it and
// joins its thread before the log goes back to standard output and the capture file closes.
class LayersTest : public ::testing::Test {
 protected:
  // Each call makes its own client, so no connection state carries over between requests.
  httplib::Result PostCheckIn(const httplib::Headers& headers) {
    return hoist_.Client()->Post("/analytics", headers, kCheckIn, "application/json");
  }

  LogCapture log_;
  std::shared_ptr<RecordingSession> session_ = std::make_shared<RecordingSession>();
  RunningHoist hoist_{session_};
};

TEST_F(LayersTest, OnlyRequestsAddressedToTheLoopbackReachTheRoutes) {
  const std::string port = std::to_string(hoist_.Port());
  struct Case {
    std::string host;
    int status;
  };
  // The name is compared without regard to case and the port may be absent, but a colon must be
  // followed by digits: "localhost" passes, "localhost:" and "localhost:80x" do not. A name that
  // merely begins with a loopback name or address is refused.
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200},
      {"LocalHost:" + port, 200}, {"[::1]:" + port, 200},
      {"localhost", 200},         {"evil.example:" + port, 403},
      {"evil.example", 403},      {"localhost.evil.example", 403},
      {"127.0.0.1.nip.io", 403},  {"localhost:", 403},
      {"localhost:80x", 403},
  };
  for (const Case& c : cases) {
    const httplib::Result answer = hoist_.Client()->Get("/health", {{"Host", c.host}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << c.host;
  }
  // A POST shows that the check guards the route that writes as well: the session must stay empty.
  const httplib::Result refusedCheckIn = PostCheckIn({{"Host", "attacker.example:" + port}});
  ASSERT_TRUE(refusedCheckIn);
  EXPECT_EQ(refusedCheckIn->status, 403);
  EXPECT_TRUE(session_->Metadata().empty());
  // Only the five admitted health checks printed their line.
  std::size_t lines = 0;
  for (const char c : log_.Text()) {
    lines += c == '\n' ? 1 : 0;
  }
  EXPECT_EQ(lines, 5U);
}

TEST_F(LayersTest, PageOnTheLoopbackIsServedAndToldItIsAllowed) {
  // Both origins differ from the hoist's own port, so they are cross-origin yet allowed. The
  // answer must repeat the exact origin, not a wildcard.
  for (const char* origin : {"http://localhost:8080", "https://127.0.0.1:5173"}) {
    const httplib::Result answer = PostCheckIn({{"Origin", origin}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << origin;
    EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), origin);
    EXPECT_FALSE(answer->has_header("Access-Control-Allow-Credentials"));
    EXPECT_FALSE(answer->has_header("Access-Control-Expose-Headers"));
  }
  EXPECT_EQ(session_->Metadata().count("check-in:transport:immediate"), 1U);
}

// The last origin is a loopback address without a port. It is refused because it neither names a
// port nor equals the request's own host. Each origin is tried on a POST and on a GET, so that the
// refusal is seen not to depend on the route.
TEST_F(LayersTest, OtherOriginsAreRefusedBeforeAnyHandler) {
  for (const char* origin :
       {"http://evil.example", "http://localhost.evil.example:8080", "null", "file://", "http://127.0.0.1"}) {
    const httplib::Result answer = PostCheckIn({{"Origin", origin}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403) << origin;
    EXPECT_FALSE(answer->has_header("Access-Control-Allow-Origin"));
    const httplib::Result health = hoist_.Client()->Get("/health", {{"Origin", origin}});
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 403) << origin;
  }
  EXPECT_TRUE(session_->Metadata().empty());
  EXPECT_EQ(log_.Text(), "");
}

TEST_F(LayersTest, RequestsWithoutOriginOrFromTheirOwnOriginPassUntouched) {
  const std::string self = "http://127.0.0.1:" + std::to_string(hoist_.Port());
  for (const httplib::Headers& headers : {httplib::Headers{}, httplib::Headers{{"Origin", self}}}) {
    const httplib::Result answer = PostCheckIn(headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_FALSE(answer->has_header("Access-Control-Allow-Origin"));
  }
}

TEST_F(LayersTest, PreflightFromAnAllowedOriginIsAnsweredByTheLayer) {
  // The 204 with an empty body comes without any route for OPTIONS being involved.
  const httplib::Result answer = hoist_.Client()->Options(
      "/analytics", {{"Origin", "http://127.0.0.1:3000"}, {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 204);
  EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:3000");
  EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Methods"), "POST");
  EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Headers"), "Origin");
  EXPECT_FALSE(answer->has_header("Access-Control-Max-Age"));
  EXPECT_EQ(answer->body, "");

  // No requested method is sent here: the origin alone is enough to refuse.
  const httplib::Result refused = hoist_.Client()->Options("/analytics", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
}

TEST(RecoveryTest, FailingHandlerGets500AndTheServiceGoesOn) {
  // Declared before the hoist so that standard error is restored only after the serving thread has
  // been joined.
  StderrCapture errors;
  RunningHoist hoist(std::make_shared<BrokenSession>());
  const httplib::Result failed =
      hoist.Client()->Post("/analytics", {{"Origin", "http://localhost:8080"}}, kCheckIn, "application/json");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, "");
  // The exception's text belongs on standard error only, the client having received an empty body.
  // Polling for the line end allows for the line being written by another thread.
  EXPECT_NE(errors.AwaitText("\n").find("POST /analytics failed: the session store is gone"),
            std::string::npos)
      << errors.Text();

  LogCapture log;
  const httplib::Result next = hoist.Client()->Get("/health");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, "OK");
}

using velm::testing::Occurrences;

// Whether `count` health answers ("OK" after the headers) have arrived.
std::function<bool(const std::string&)> Answered(std::size_t count) {
  // The count is captured by value because the returned function outlives this call. The blank
  // line in the pattern ties "OK" to the start of a body, so the "200 OK" of a status line is not
  // counted.
  return [count](const std::string& received) { return Occurrences(received, "\r\n\r\nOK") >= count; };
}

TEST(KeepAliveTest, OneConnectionCarriesRequestsOneAfterAnotherAndPipelined) {
  LogCapture log;
  RunningHoist hoist;
  RawConnection connection(hoist.Port());
  ASSERT_TRUE(connection.Connected());
  const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(connection.Send(health));
  const std::string first = connection.Read(Answered(1));
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
  // Both requests leave in one send, so the second may already sit in the hoist's buffer while the
  // first is handled, and it must not be lost. Read starts from an empty text, so two answers are
  // expected here, not three.
  ASSERT_TRUE(connection.Send(health + health));
  const std::string both = connection.Read(Answered(2));
  EXPECT_EQ(Occurrences(both, "HTTP/1.1 200 OK\r\n"), 2U) << both;
  // One line for the first request and two for the pipelined pair.
  EXPECT_EQ(Occurrences(log.Text(), "\n"), 3U);
}

TEST(KeepAliveTest, BodyLeftUnreadEndsTheConnectionAfterTheAnswer) {
  LogCapture log;
  RunningHoist hoist;
  const std::string health = "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // A refused request's body is never read, nor is a body on a GET.
  for (const std::string& request :
       {std::string("POST /analytics HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 13\r\n\r\n"
                    "{\"type\":\"x\"}\n"),
        std::string("GET /health HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nGET /")}) {
    // The health request sent behind the unread body is the probe. If the hoist went on reading,
    // the leftover bytes would be taken for a request head and bring a second answer.
    RawConnection connection(hoist.Port());
    ASSERT_TRUE(connection.Connected());
    ASSERT_TRUE(connection.Send(request + health));
    // A condition that never holds makes this read until the peer closes or the receive limit
    // passes.
    const std::string answers = connection.Read([](const std::string&) { return false; });
    EXPECT_NE(answers.find("\r\nConnection: close\r\n"), std::string::npos) << answers;
    EXPECT_EQ(Occurrences(answers, "HTTP/1.1 "), 1U) << answers;
  }
}

TEST(KeepAliveTest, RequestWhoseBodyCouldEndInTwoPlacesIs400AndEndsTheConnection) {
  LogCapture log;
  const auto session = std::make_shared<RecordingSession>();
  RunningHoist hoist(session);
  // What follows each head, read as a body or as the next request depending
  // on which framing is believed.
  const std::string behind = std::string(kCheckIn) + "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n";
  struct Case {
    std::string head;
    std::string error;
  };
  // Repeating the same length is refused just like two different ones, whether in two headers or
  // in one list. Length and chunked framing exclude each other in either order, and chunked may
  // appear only once and without another coding.
  const std::vector<Case> cases = {
      {"POST /analytics HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 7\r\n",
       "the request has more than one Content-Length"},
      {"POST /analytics HTTP/1.1\r\nContent-Length: 5, 7\r\n",
       "the request's Content-Length is not a number"},
      {"GET /health HTTP/1.1\r\nContent-Length: 40\r\nContent-Length: 40\r\n",
       "the request has more than one Content-Length"},
      {"GET /health HTTP/1.1\r\nContent-Length: 40, 40\r\n", "the request's Content-Length is not a number"},
      {"POST /analytics HTTP/1.1\r\nContent-Length: 40\r\nTransfer-Encoding: chunked\r\n",
       "the request has both Content-Length and Transfer-Encoding"},
      {"POST /analytics HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 40\r\n",
       "the request has both Content-Length and Transfer-Encoding"},
      {"POST /analytics HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
       "the request's Transfer-Encoding is not chunked alone"},
      {"POST /analytics HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n",
       "the request's Transfer-Encoding is not chunked alone"},
  };
  for (const Case& c : cases) {
    RawConnection connection(hoist.Port());
    ASSERT_TRUE(connection.Connected());
    // Every head ends after its last header line, so Host and the blank line that closes the head
    // are added here.
    ASSERT_TRUE(connection.Send(c.head + "Host: localhost\r\n\r\n" + behind));
    std::string answer;
    // Demands a real close or reset: a connection left open would run into the receive limit and
    // give false.
    EXPECT_TRUE(connection.ReadUntilClosed(answer)) << c.head;
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << c.head << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with(nlohmann::json({{"error", c.error}}).dump())) << answer;
    // A second status line would mean that the bytes behind the head had been run as a request of
    // their own.
    EXPECT_EQ(Occurrences(answer, "HTTP/1.1 "), 1U) << answer;
  }
  EXPECT_TRUE(session->Metadata().empty());
  EXPECT_EQ(log.Text(), "");
}

TEST(KeepAliveTest, RequestWithoutALengthHasNoBody) {
  RunningHoist hoist;
  RawConnection connection(hoist.Port());
  ASSERT_TRUE(connection.Connected());
  ASSERT_TRUE(connection.Send("POST /analytics HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  // Stops at the closing brace of the JSON body instead of waiting for a close, since the
  // connection may stay open. An answer at all shows that the hoist did not wait for a body.
  const std::string answer =
      connection.Read([](const std::string& received) { return received.ends_with("}"); });
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with(R"({"error":"the request body is empty"})")) << answer;
}

}  // namespace
}  // namespace velm::hoist

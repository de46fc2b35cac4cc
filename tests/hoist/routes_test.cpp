// The three routes as the running application sees them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hoist_fixture.hpp"
#include "term/capture.hpp"

namespace velm::hoist {
namespace {

using testing::LogCapture;
using testing::RecordingSession;
using testing::RunningHoist;

// Posts to the routes of a running hoist and compares status, body, session and log with exact
// expectations. An accepted request gets the same acknowledgement whatever its effect, so the
// tests tell effects apart by the recorded metadata and the printed lines. The last tests cover
// bodies that are chunked, compressed or too large.
constexpr const char* kAcknowledgement = R"({"received":true,"status":200})";
constexpr const char* kJson = "application/json; charset=utf-8";

// The hoist is declared last, so it is stopped before the session and the log capture it writes to
// are destroyed.
class RoutesTest : public ::testing::Test {
 protected:
  httplib::Result Post(const std::string& path, const std::string& body) {
    return hoist_.Client()->Post(path.c_str(), body, "application/json");
  }

  LogCapture log_;
  std::shared_ptr<RecordingSession> session_ = std::make_shared<RecordingSession>();
  RunningHoist hoist_{session_};
};

TEST_F(RoutesTest, HealthAnswersOkAndPrintsOneLinePerRequest) {
  for (int request = 0; request < 2; ++request) {
    const httplib::Result answer = hoist_.Client()->Get("/health");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "OK");
    EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  }
  // Read without waiting, so each line must be out before its answer arrives.
  EXPECT_EQ(log_.Text(),
            "Received health check request, responded OK\n"
            "Received health check request, responded OK\n");
}

TEST_F(RoutesTest, CheckInIsSetInTheSessionAndStaysSetWhenRepeated) {
  for (int request = 0; request < 2; ++request) {
    const httplib::Result answer = Post("/analytics", R"({"type":"check-in:window:deferred"})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, kAcknowledgement);
    EXPECT_EQ(answer->get_header_value("Content-Type"), kJson);
    // Compares the whole map in both rounds: a repeat may neither add a key nor turn the value
    // off.
    EXPECT_EQ(session_->Metadata(), (std::map<std::string, bool>{{"check-in:window:deferred", true}}));
  }
}

TEST_F(RoutesTest, TypeOutsideTheCheckInsIsAcknowledgedAndChangesNothing) {
  // The first type lacks its third part, the second begins with another word. Neither is an error,
  // so a sender with unknown types still gets its acknowledgement.
  for (const char* body : {R"({"type":"check-in:window"})", R"({"type":"reported-in:window:deferred"})"}) {
    const httplib::Result answer = Post("/analytics", body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << body;
    EXPECT_EQ(answer->body, kAcknowledgement);
  }
  EXPECT_TRUE(session_->Metadata().empty());
}

TEST_F(RoutesTest, MalformedBodiesAre400WithTheReasonAndChangeNothing) {
  // These texts are compared character by character, so the names inside them are part of the wire
  // format and must not follow a rename in the code.
  const std::string missingType =
      "Key: 'analyticsWireFormat.Type' Error:Field validation for 'Type' failed on the 'required' tag";
  const std::string missingStub =
      "Key: 'wireError.Stub' Error:Field validation for 'Stub' failed on the 'required' tag";
  struct Case {
    std::string path;
    std::string body;
    std::string error;  // empty: any text
  };
  // An empty type counts as a missing one. The fifth body has a valid type but a number in its
  // metadata, and the whole body is rejected, so its check-in must not be set. Parser messages are
  // left open, since their wording is not fixed here.
  const std::vector<Case> cases = {
      {"/analytics", "", ""},
      {"/analytics", "check-in:window:deferred", ""},
      {"/analytics", "{}", missingType},
      {"/analytics", R"({"type":""})", missingType},
      {"/analytics", R"({"type":"check-in:window:deferred","metadata":{"tries":3}})", ""},
      {"/error", "{}", missingStub},
      {"/error", R"({"stub":"x","error":{"text":"no"}})", ""},
  };
  for (const Case& c : cases) {
    const httplib::Result answer = Post(c.path, c.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << c.path << " " << c.body;
    EXPECT_EQ(answer->get_header_value("Content-Type"), kJson);
    // With exceptions turned off, a broken reply parses to a discarded value that is no object, so
    // the next assertion fails and shows the body.
    const nlohmann::json reply = nlohmann::json::parse(answer->body, nullptr, false);
    ASSERT_TRUE(reply.is_object() && reply.size() == 1 && reply["error"].is_string()) << answer->body;
    EXPECT_FALSE(reply["error"].get<std::string>().empty());
    if (!c.error.empty()) {
      EXPECT_EQ(reply["error"], c.error);
    }
  }
  EXPECT_TRUE(session_->Metadata().empty());
  EXPECT_EQ(log_.Text(), "");
}

TEST_F(RoutesTest, MissingNativeBindingsPrintAFailedTaskNamingThePackage) {
  struct Case {
    std::string body;
    std::string line;
  };
  // Without metadata the package name is empty, which leaves two spaces in the expected line.
  const std::vector<Case> cases = {
      {R"({"stub":"could-not-locate-bindings-file","metadata":{"package":"serialport"}})",
       "\x1b[31mx\x1b[39m Native package serialport was not installed correctly. Please exit and run velm "
       "install-native-deps to resolve.\n"},
      {R"({"stub":"could-not-locate-bindings-file"})",
       "\x1b[31mx\x1b[39m Native package  was not installed correctly. Please exit and run velm "
       "install-native-deps to resolve.\n"},
  };
  const velm::testing::ScopedConsole console(velm::testing::kColourTerminal);  // the task line in colour
  for (const Case& c : cases) {
    // Each case gets a log of its own in place of the fixture's, so the comparison sees one line.
    // When it ends, the log goes to standard output, not back to `log_`.
    LogCapture log;
    const httplib::Result answer = Post("/error", c.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, kAcknowledgement);
    // Polled because the task line may arrive after the answer.
    EXPECT_EQ(log.AwaitText("\n"), c.line);
  }
}

TEST_F(RoutesTest, OtherErrorsArePrintedAsTheirRecord) {
  const httplib::Result answer =
      Post("/error",
           R"({"stub":"renderer-crashed","metadata":{"window":"main","code":"7"},"error":"out of memory"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, kAcknowledgement);
  // Metadata is printed in key order, not as sent: window came first, code is printed first.
  EXPECT_EQ(log_.Text(),
            "Received an error of unknown type {renderer-crashed map[code:7 window:main] out of memory}\n");
}

TEST_F(RoutesTest, ErrorTextCannotDriveTheTerminal) {
  // The raw string keeps the escapes for the JSON parser, which turns them into real control
  // characters.
  const httplib::Result answer =
      Post("/error", R"({"stub":"x\u001b[2J","error":"line one\nline two\u0007"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The escape and bell characters are dropped and the line break becomes a space, so "[2J" is
  // left as plain text and the record stays on one line. Absent metadata prints as an empty map.
  EXPECT_EQ(log_.Text(), "Received an error of unknown type {x[2J map[] line one line two}\n");
}

// A known path with the wrong method gets 404 as well, not 405, and a route matches its whole path
// only.
TEST_F(RoutesTest, OtherMethodsAndPathsAre404) {
  const std::unique_ptr<httplib::Client> client = hoist_.Client();
  std::vector<httplib::Result> answers;
  answers.push_back(client->Get("/analytics"));
  answers.push_back(client->Post("/health", "", "text/plain"));
  answers.push_back(client->Get("/"));
  answers.push_back(client->Put("/error", "{}", "application/json"));
  answers.push_back(client->Get("/health/extra"));
  for (const httplib::Result& answer : answers) {
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
  }
  EXPECT_EQ(log_.Text(), "");
}

// A body sent in chunks of `chunk`, `count` times, with no length announced.
httplib::Result PostChunked(httplib::Client& client, const std::string& path, std::string chunk,
                            std::size_t count) {
  // A content provider without a length makes the client send chunks. `sent` lives in the mutable
  // closure: with a count of 17, calls 1 to 17 write and the 18th ends the body.
  return client.Post(
      path.c_str(),
      [chunk = std::move(chunk), count, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
        if (sent++ < count) {
          return sink.write(chunk.data(), chunk.size());
        }
        sink.done();
        return true;
      },
      "application/json");
}

TEST_F(RoutesTest, BodiesAboveTheLimitAreRefusedHoweverTheyAreSent) {
  const std::unique_ptr<httplib::Client> client = hoist_.Client();
  std::vector<httplib::Result> answers;
  answers.push_back(Post("/analytics", std::string(kMaxBodyBytes + 1, ' ')));
  // 17 chunks of 65,536 bytes make 1,114,112. That must stay above kMaxBodyBytes, so raising the
  // limit means raising the count. With no length announced, the excess shows only while reading.
  answers.push_back(PostChunked(*client, "/analytics", std::string(64 * 1024, ' '), 17));
  // Small on the wire, large once inflated.
  client->set_compress(true);
  // The limit has to apply to the inflated size, because a run of spaces compresses to far less
  // than kMaxBodyBytes.
  answers.push_back(client->Post("/error", std::string(4 * kMaxBodyBytes, ' '), "application/json"));
  for (const httplib::Result& answer : answers) {
    ASSERT_TRUE(answer) << httplib::to_string(answer.error()) << " #" << (&answer - answers.data());
    EXPECT_EQ(answer->status, 413);
  }
  EXPECT_EQ(log_.Text(), "");
}

TEST_F(RoutesTest, ChunkedAndCompressedBodiesWithinTheLimitAreRead) {
  const std::unique_ptr<httplib::Client> client = hoist_.Client();
  const httplib::Result chunked =
      PostChunked(*client, "/analytics", R"({"type":"check-in:window:immediate"})", 1);
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 200);
  client->set_compress(true);
  const httplib::Result compressed =
      client->Post("/analytics", R"({"type":"check-in:transport:deferred"})", "application/json");
  ASSERT_TRUE(compressed);
  EXPECT_EQ(compressed->status, 200);
  // Both check-ins must be present, which shows that each body was really decoded and not just
  // acknowledged.
  EXPECT_EQ(session_->Metadata(), (std::map<std::string, bool>{{"check-in:transport:deferred", true},
                                                               {"check-in:window:immediate", true}}));
}

}  // namespace
}  // namespace velm::hoist

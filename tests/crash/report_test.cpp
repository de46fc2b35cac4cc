#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "crash/client.hpp"
#include "crash/crash.hpp"
#include "platform/system.hpp"
#include "support/sentry_sink.hpp"

// A caller of the client, as the writer or a command would be: outside the
// anonymous namespace, so that the test binary exports its name and the stack
// trace can show it, and outside the client's namespace, whose own frames the
// trace leaves out.
namespace velm::caller {
[[gnu::noinline]] void ReportFromKnownFrame(crash::Hub& hub) {
  hub.CaptureMessage("UI Writer panic, negative clear.");
  asm volatile("" ::: "memory");  // keeps this frame from becoming a tail call
}
}  // namespace velm::caller

namespace velm::crash {

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

constexpr std::chrono::seconds kGenerous{10};
constexpr std::chrono::milliseconds kShortFlush{300};

bool MatchesFully(const std::string& text, const char* pattern) {
  return std::regex_match(text, std::regex(pattern));
}

constexpr const char* kRfc3339 = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)";

std::shared_ptr<Hub> HubFor(const std::string& dsn, bool attachStacktrace = true) {
  Result<std::shared_ptr<Client>> client =
      Client::New(Options{.dsn = dsn, .release = "v1.2.3", .attachStacktrace = attachStacktrace});
  EXPECT_TRUE(client.has_value());
  return std::make_shared<Hub>(client.value_or(nullptr));
}

class ReportTest : public ::testing::Test {
 protected:
  // The one event the sink is expected to get from `hub`.
  json SoleEvent(Hub& hub) {
    EXPECT_TRUE(hub.Flush(kGenerous));
    const std::vector<json> events = sink_.Events();
    EXPECT_THAT(events, SizeIs(1));
    return events.empty() ? json() : events.front();
  }

  testing::SentrySink sink_;
  std::shared_ptr<Hub> hub_ = HubFor(sink_.Dsn());
};

TEST_F(ReportTest, ExceptionCarriesScopeCauseChainAndAuthentication) {
  hub_->AddBreadcrumb(Breadcrumb{.category = "fetch", .message = "Registry request index.json"});
  hub_->ConfigureScope([](Scope& scope) {
    scope.SetTag("thread", "hoist");
    scope.SetExtra("TermWidth", 80);
    scope.SetUser(User{.email = "dev@example.com"});
  });
  hub_->CaptureException(Error::Wrap("download failed", Error::WithMessage("token-expired", "Log in again")));
  const json event = SoleEvent(*hub_);

  const std::vector<testing::SentryEnvelope> envelopes = sink_.Envelopes();
  ASSERT_THAT(envelopes, SizeIs(1));
  const testing::SentryEnvelope& envelope = envelopes.front();
  EXPECT_EQ(envelope.project, "42");
  EXPECT_EQ(envelope.RequestHeader("X-Sentry-Auth"),
            "Sentry sentry_version=7, sentry_client=velm/v1.2.3, sentry_key=publickey");
  EXPECT_EQ(envelope.RequestHeader("Content-Type"), "application/x-sentry-envelope");
  EXPECT_EQ(envelope.header["event_id"], event["event_id"]);
  EXPECT_EQ(envelope.header["dsn"], sink_.Dsn());
  EXPECT_TRUE(MatchesFully(envelope.header["sent_at"], kRfc3339)) << envelope.header;

  EXPECT_TRUE(MatchesFully(event["event_id"], "[0-9a-f]{32}")) << event["event_id"];
  EXPECT_TRUE(MatchesFully(event["timestamp"], kRfc3339)) << event["timestamp"];
  EXPECT_EQ(event["platform"], "native");
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["release"], "v1.2.3");
  EXPECT_EQ(event["tags"], json({{"thread", "hoist"}}));
  EXPECT_EQ(event["extra"], json({{"TermWidth", 80}}));
  EXPECT_EQ(event["user"], json({{"email", "dev@example.com"}}));
  EXPECT_EQ(event["contexts"]["os"]["name"], std::string(platform::OsName()));

  const json& breadcrumbs = event["breadcrumbs"]["values"];
  ASSERT_THAT(breadcrumbs, SizeIs(1));
  EXPECT_EQ(breadcrumbs[0]["category"], "fetch");
  EXPECT_EQ(breadcrumbs[0]["message"], "Registry request index.json");
  EXPECT_EQ(breadcrumbs[0]["level"], "info");
  EXPECT_TRUE(MatchesFully(breadcrumbs[0]["timestamp"], kRfc3339));

  // Oldest first: the cause leads, the reported error closes the chain and
  // carries the stack trace.
  const json& values = event["exception"]["values"];
  ASSERT_THAT(values, SizeIs(2));
  EXPECT_EQ(values[0]["type"], "token-expired");
  EXPECT_EQ(values[0]["value"], "Log in again");
  EXPECT_EQ(values[1]["type"], "error");
  EXPECT_EQ(values[1]["value"], "download failed");
  EXPECT_THAT(values[1]["stacktrace"]["frames"], Not(IsEmpty()));
}

TEST_F(ReportTest, TextThatIsNotUtf8IsStillReported) {
  hub_->ConfigureScope([](Scope& scope) { scope.SetExtra("path", "C:\\caf\xe9"); });
  hub_->CaptureException(Error("cannot open caf\xe9"));
  const json event = SoleEvent(*hub_);
  EXPECT_THAT(event["exception"]["values"][0]["value"].get<std::string>(), HasSubstr("cannot open caf"));
}

TEST_F(ReportTest, CloneKeepsItsOwnScope) {
  hub_->ConfigureScope([](Scope& scope) { scope.SetTag("command", "start"); });
  const std::shared_ptr<Hub> clone = hub_->Clone();
  clone->ConfigureScope([](Scope& scope) { scope.SetTag("thread", "hoist"); });
  clone->AddBreadcrumb(Breadcrumb{.category = "yarn", .message = "Installing PnP dependencies"});

  hub_->CaptureMessage("from the main flow");
  ASSERT_TRUE(sink_.WaitForEvents(1, kGenerous));
  clone->CaptureMessage("from the task");
  ASSERT_TRUE(sink_.WaitForEvents(2, kGenerous));

  const std::vector<json> events = sink_.Events();
  EXPECT_EQ(events[0]["tags"], json({{"command", "start"}}));
  EXPECT_THAT(events[0]["breadcrumbs"]["values"], IsEmpty());
  EXPECT_EQ(events[1]["tags"], json({{"command", "start"}, {"thread", "hoist"}}));
  EXPECT_THAT(events[1]["breadcrumbs"]["values"], SizeIs(1));
}

TEST_F(ReportTest, MessageStackTraceEndsAtTheCaller) {
  caller::ReportFromKnownFrame(*hub_);
  const json event = SoleEvent(*hub_);
  EXPECT_EQ(event["level"], "info");
  EXPECT_EQ(event["message"]["formatted"], "UI Writer panic, negative clear.");
  const json& frames = event["threads"]["values"][0]["stacktrace"]["frames"];
  ASSERT_THAT(frames, Not(IsEmpty()));
  EXPECT_THAT(frames.back().value("function", ""), HasSubstr("ReportFromKnownFrame")) << frames.back();
  EXPECT_TRUE(MatchesFully(frames.back()["instruction_addr"], "0x[0-9a-f]+"));
}

TEST(MessageWithoutStackTraceTest, StackTraceIsLeftOutWhenNotWanted) {
  testing::SentrySink sink;
  const std::shared_ptr<Hub> hub = HubFor(sink.Dsn(), /*attachStacktrace=*/false);
  hub->CaptureMessage("plain");
  ASSERT_TRUE(hub->Flush(kGenerous));
  const std::vector<json> events = sink.Events();
  ASSERT_THAT(events, SizeIs(1));
  EXPECT_FALSE(events[0].contains("threads"));
}

struct PanicCase {
  const char* name;
  std::exception_ptr failure;
  std::string type;
  std::string value;
};

TEST_F(ReportTest, PanicsAreFatalUnhandledExceptions) {
  const std::vector<PanicCase> cases = {
      {"velm panic", std::make_exception_ptr(Panic(Error::WithMessage("no-project", "Not a project"))),
       "no-project", "Not a project"},
      {"standard exception", std::make_exception_ptr(std::runtime_error("boom")), "std::runtime_error",
       "boom"},
      {"anything else", std::make_exception_ptr(42), "int", "unknown failure"},
  };
  for (const PanicCase& expected : cases) {
    hub_->CapturePanic(expected.failure);
  }
  ASSERT_TRUE(hub_->Flush(kGenerous));
  const std::vector<json> events = sink_.Events();
  ASSERT_THAT(events, SizeIs(cases.size()));
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(cases[index].name);
    const json& event = events[index];
    EXPECT_EQ(event["level"], "fatal");
    const json& last = event["exception"]["values"].back();
    EXPECT_EQ(last["type"], cases[index].type);
    EXPECT_EQ(last["value"], cases[index].value);
    EXPECT_EQ(last["mechanism"]["handled"], false);
    EXPECT_THAT(last["stacktrace"]["frames"], Not(IsEmpty()));
  }
}

TEST(ScopeTest, KeepsTheNewestHundredBreadcrumbs) {
  Scope scope;
  for (int index = 0; index < 105; ++index) {
    scope.AddBreadcrumb(Breadcrumb{.category = "cmd", .message = "crumb " + std::to_string(index)});
  }
  ASSERT_THAT(scope.Breadcrumbs(), SizeIs(100));
  EXPECT_EQ(scope.Breadcrumbs().front().message, "crumb 5");
  EXPECT_EQ(scope.Breadcrumbs().back().message, "crumb 104");
}

enum class SinkFault { Unreachable, NeverAnswers, Refuses };

class FlushFailureTest : public ::testing::TestWithParam<SinkFault> {};

TEST_P(FlushFailureTest, FlushReportsUndeliveredEvents) {
  testing::SentrySink sink;
  std::string dsn = sink.Dsn();
  switch (GetParam()) {
    case SinkFault::Unreachable:
      // The port of a sink that is gone again: nothing listens there.
      dsn = testing::SentrySink().Dsn();
      break;
    case SinkFault::NeverAnswers:
      sink.AnswerNever();
      break;
    case SinkFault::Refuses:
      sink.AnswerWithStatus(500);
      break;
  }
  const std::shared_ptr<Hub> hub = HubFor(dsn);
  hub->CaptureException(Error("lost"));
  EXPECT_FALSE(hub->Flush(kShortFlush));
}

std::string FaultName(const ::testing::TestParamInfo<SinkFault>& fault) {
  switch (fault.param) {
    case SinkFault::Unreachable:
      return "Unreachable";
    case SinkFault::NeverAnswers:
      return "NeverAnswers";
    case SinkFault::Refuses:
      return "Refuses";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Faults, FlushFailureTest,
                         ::testing::Values(SinkFault::Unreachable, SinkFault::NeverAnswers,
                                           SinkFault::Refuses),
                         FaultName);

TEST(NoClientTest, CapturesAreDroppedAndFlushSucceeds) {
  auto hub = std::make_shared<Hub>(nullptr);
  hub->AddBreadcrumb(Breadcrumb{.category = "cmd", .message = "Ran command start"});
  hub->CaptureException(Error("ignored"));
  hub->CaptureMessage("ignored");
  hub->CapturePanic(std::make_exception_ptr(std::runtime_error("ignored")));
  EXPECT_TRUE(hub->Flush(std::chrono::milliseconds(0)));
  EXPECT_TRUE(hub->Clone()->Flush(std::chrono::milliseconds(0)));
}

TEST(ProcessHubTest, BadDsnTakesTheClientAwayFromTheProcessHub) {
  testing::SentrySink sink;
  ASSERT_TRUE(Init(Options{.dsn = sink.Dsn(), .release = "v1.2.3"}).has_value());
  ASSERT_FALSE(Init(Options{.dsn = "https://example.com/1", .release = "v1.2.3"}).has_value());
  CaptureMessage("should go nowhere");
  // Had the first client stayed, Flush would have waited for the delivery and
  // the sink would hold the event now.
  EXPECT_TRUE(Flush(kGenerous));
  EXPECT_THAT(sink.Events(), IsEmpty());
}

}  // namespace
}  // namespace velm::crash

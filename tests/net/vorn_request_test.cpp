/*
 * Checks both directions of the GraphQL exchange with the service, using a local fake in its
 * place. The request tests send each prepared operation through Send and compare what the fake
 * recorded: method, path, JSON body and headers. The reply tests make the fake give a fixed answer
 * and check which data or error text comes out. SendForRawData is covered apart, because it
 * returns the members of the answer without knowing their names beforehand.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "net/vorn.hpp"
#include "support/vorn_fake.hpp"

namespace velm::net::vorn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using velm::testing::VornFake;
using velm::testing::VornOperation;
using velm::testing::VornRequest;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kJson = "application/json; charset=utf-8";

struct FormCase {
  const char* name;
  Operation operation;
  // What the fake took the request for, judged from its side, as against the operation that was
  // sent.
  VornOperation seenAs;
  nlohmann::json body;
  Headers ownHeaders;  // exactly as they must arrive
};

TEST(VornRequestForm, EveryOperationPostsItsQueryVariablesAndHeaders) {
  // Compared byte for byte once the JSON is decoded, so the line breaks and tabs are part of the
  // expected query.
  const std::string latestQuery =
      "\nquery latestVelm($channel:String) {\n\tlatestVelm(channel: $channel)\n}\n";
  const std::string mutation = "mutation {\nsession7: uploadSession(sessionData: \"{}\")\n}";
  // Login and token exchange post the same body and differ in their headers alone. Operations
  // without variables still send the member, as null, so leaving it out would fail the comparison.
  const FormCase cases[] = {
      {"login",
       LoginOperation("dev@example.com", "Pa ss:word"),
       VornOperation::Login,
       {{"query", "{issue}"}, {"variables", nullptr}},
       {{"Email", "dev@example.com"}, {"Password", "Pa ss:word"}, {"Vtl-Context", "velm-login"}}},
      {"token exchange",
       TokenExchangeOperation("the.stored.token"),
       VornOperation::TokenExchange,
       {{"query", "{issue}"}, {"variables", nullptr}},
       {{"Authorization", "the.stored.token"}}},
      {"latest velm",
       LatestVelmOperation("the.stored.token"),
       VornOperation::LatestVelm,
       {{"query", latestQuery}, {"variables", {{"channel", "latest"}}}},
       {{"Authorization", "the.stored.token"}}},
      {"session upload",
       SessionUploadOperation(mutation, "the.stored.token"),
       VornOperation::SessionUpload,
       {{"query", mutation}, {"variables", nullptr}},
       {{"Authorization", "the.stored.token"}}},
  };
  for (const FormCase& form : cases) {
    // A new fake for each form, so that its list of requests holds this form's single request and
    // nothing from an earlier one.
    VornFake vorn;
    // The password contains a space and a colon to show that it reaches the header unescaped.
    vorn.AddAccount("dev@example.com", "Pa ss:word");

    ASSERT_TRUE(Send(vorn.BaseUrl() + "/graphql", form.operation)) << form.name;

    const std::vector<VornRequest> requests = vorn.Requests();
    ASSERT_EQ(requests.size(), 1U) << form.name;
    const VornRequest& request = requests.front();
    EXPECT_EQ(request.method, "POST") << form.name;
    // The fake's base address already ends in "/prod", which must survive when "/graphql" is
    // added.
    EXPECT_EQ(request.path, "/prod/graphql") << form.name;
    EXPECT_EQ(request.operation, form.seenAs) << form.name;
    EXPECT_EQ(request.Json(), form.body) << form.name;
    EXPECT_EQ(request.Header("Content-Type"), kJson) << form.name;
    EXPECT_EQ(request.Header("Accept"), kJson) << form.name;
    // The fixed Content-Type and Accept are checked above; this covers what the operation itself
    // adds.
    for (const auto& [name, value] : form.ownHeaders) {
      EXPECT_EQ(request.Header(name), value) << form.name << ": " << name;
    }
  }
}

TEST(VornRequestForm, HeaderNamesAreCapitalisedPerHyphenatedWord) {
  // Letters after the first of each word are lowered, so AUTHORIZATION becomes Authorization. The
  // empty name has no first letter to raise and must come back empty.
  const std::pair<const char*, const char*> cases[] = {
      {"email", "Email"},
      {"vtl-context", "Vtl-Context"},
      {"AUTHORIZATION", "Authorization"},
      {"x-request-id", "X-Request-Id"},
      {"", ""},
  };
  for (const auto& [name, canonical] : cases) {
    EXPECT_EQ(CanonicalHeaderName(name), canonical) << name;
  }
}

struct ReplyCase {
  const char* name;
  int status;
  std::string body;
  // An empty Data is still a success, for a reply that has none of the members read; nullopt means
  // that an error is expected.
  std::optional<Data> data;     // the expected members on success
  std::string errorTextPrefix;  // the expected error otherwise
};

class VornReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(VornReply, IsReadAsJsonWhateverTheStatus) {
  const ReplyCase& reply = GetParam();
  VornFake vorn;
  vorn.AnswerRaw(VornOperation::LatestVelm, reply.status, reply.body);

  Result<Data> data = Send(vorn.BaseUrl() + "/graphql", LatestVelmOperation("t"));

  if (reply.data) {
    ASSERT_TRUE(data) << data.error().Text();
    EXPECT_EQ(*data, *reply.data);
  } else {
    ASSERT_FALSE(data);
    EXPECT_THAT(data.error().Text(), StartsWith(reply.errorTextPrefix));
  }
}

// The body decides, not the status: a 500 with an error list reports its first message, and an
// HTML page fails to decode. An error beats data in the same reply, but an empty error list counts
// as none. A number under "channels" or "count" does no harm because those members are not read,
// while latestVelm must be text or null, and null is left out of the result.
INSTANTIATE_TEST_SUITE_P(
    Replies, VornReply,
    ::testing::Values(
        ReplyCase{"OnlyTheMembersItReads", 200, R"({"data":{"latestVelm":"v1.2.3","other":"x"}})",
                  Data{{"latestVelm", "v1.2.3"}}, ""},
        ReplyCase{"MembersItDoesNotReadMayBeAnything", 200,
                  R"({"data":{"latestVelm":"v1","channels":["latest"],"count":2}})",
                  Data{{"latestVelm", "v1"}}, ""},
        ReplyCase{"NullMemberLeftOut", 200, R"({"data":{"latestVelm":null}})", Data{}, ""},
        ReplyCase{"NullData", 200, R"({"data":null})", Data{}, ""},
        ReplyCase{"EmptyErrorList", 200, R"({"errors":[],"data":{"latestVelm":"v1"}})",
                  Data{{"latestVelm", "v1"}}, ""},
        ReplyCase{
            "FirstErrorWins", 200,
            R"({"errors":[{"message":"incorrect-password"},{"message":"second"}],"data":{"latestVelm":"v1"}})",
            std::nullopt, "graphql: incorrect-password"},
        ReplyCase{"ErrorsOnServerFailure", 500, R"({"errors":[{"message":"boom"}]})", std::nullopt,
                  "graphql: boom"},
        ReplyCase{"NotJson", 502, "<html>Bad gateway</html>", std::nullopt, "decoding response"},
        ReplyCase{"EmptyBody", 200, "", std::nullopt, "decoding response"},
        ReplyCase{"NotAnObject", 200, R"(["data"])", std::nullopt, "decoding response"},
        ReplyCase{"MemberNotText", 200, R"({"data":{"latestVelm":5}})", std::nullopt, "decoding response"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// A plain TEST can share the name VornReply because the parameterised tests are registered as
// Replies/VornReply; GoogleTest does not allow one suite to mix fixture classes.
TEST(VornReply, SessionUploadGivesTheRawAnswerOfEveryAlias) {
  VornFake vorn;
  // Only session2 is given an answer, so session1 shows the fake's usual "ok".
  vorn.SetSessionAnswer("session2", "not stored");
  const std::string mutation =
      "mutation {\nsession1: uploadSession(sessionData: \"{}\")\nsession2: uploadSession(sessionData: "
      "\"{}\")\n}";

  Result<nlohmann::json> data =
      SendForRawData(vorn.BaseUrl() + "/graphql", SessionUploadOperation(mutation, "t"));

  ASSERT_TRUE(data) << data.error().Text();
  // An answer other than "ok" is not an error at this level: it comes back under its alias for the
  // caller to judge.
  EXPECT_EQ(*data, (nlohmann::json{{"session1", "ok"}, {"session2", "not stored"}}));
}

TEST(VornReply, AnUnreachableServiceIsATransportError) {
  std::string endpoint;
  {
    VornFake gone;
    endpoint = gone.BaseUrl() + "/graphql";
  }

  Result<Data> data = Send(endpoint, LatestVelmOperation("t"));

  ASSERT_FALSE(data);
  // A failure to connect must not read like a bad reply, and the text names the host that was
  // tried.
  EXPECT_THAT(data.error().Text(), Not(HasSubstr("decoding response")));
  EXPECT_THAT(data.error().Text(), HasSubstr("127.0.0.1"));
}

}  // namespace
}  // namespace velm::net::vorn

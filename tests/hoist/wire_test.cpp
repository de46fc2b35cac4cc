// Decoding the application's bodies, and printing their text safely.
#include "hoist/wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velm::hoist {
namespace {

// Members other than "type" and "metadata" are skipped whatever their shape, here an array that
// holds an object. A null metadata value keeps its key and becomes an empty string, so "n" maps to
// "" in the result.
TEST(DecodeTest, CheckInKeepsItsTypeAndIgnoresOtherMembers) {
  const Result<AnalyticsWireFormat> checkIn = DecodeAnalytics(
      R"({"type":"check-in:window:immediate","metadata":{"a":"b","n":null},"extra":[1,{"x":2}]})");
  ASSERT_TRUE(checkIn) << checkIn.error().Text();
  EXPECT_EQ(checkIn->type, "check-in:window:immediate");
  EXPECT_EQ(checkIn->metadata, (std::map<std::string, std::string>{{"a", "b"}, {"n", ""}}));
}

TEST(DecodeTest, MalformedBodiesFailWithAReason) {
  // Four of the cases below share this text: an absent type, a bare null body, a null type and an
  // empty type all reach validation as an empty string.
  const std::string missingType =
      "Key: 'analyticsWireFormat.Type' Error:Field validation for 'Type' failed on the 'required' tag";
  struct Case {
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "the request body is empty"},
      {"check-in", "the request body is not valid JSON"},
      {R"({"type":"x")", "the request body is not valid JSON"},
      {"[]", "the request body is not a JSON object"},
      {"{}", missingType},
      {"null", missingType},
      {R"({"type":null})", missingType},
      {R"({"type":""})", missingType},
      {R"({"type":7})", R"(member "type" is a number, not a string)"},
      {R"({"type":"x","metadata":["a"]})", R"(member "metadata" is a array, not an object of strings)"},
      {R"({"type":"x","metadata":{"tries":3}})", R"(a value in member "metadata" is a number, not a string)"},
      // Decoding comes before validation, as the reason names the first fault.
      {R"({"metadata":{"tries":true}})", R"(a value in member "metadata" is a boolean, not a string)"},
  };
  for (const Case& c : cases) {
    const Result<AnalyticsWireFormat> checkIn = DecodeAnalytics(c.body);
    ASSERT_FALSE(checkIn) << c.body;
    // Only the beginning is compared, so the decoder may add detail after the reason.
    EXPECT_TRUE(checkIn.error().Text().starts_with(c.error)) << c.body << ": " << checkIn.error().Text();
  }
}

TEST(DecodeTest, NestingIsBoundedWhereverItHides) {
  // The outer object is a level of its own, so kMaxJsonDepth - 1 arrays inside it reach the limit
  // exactly and still decode. With the limit of 32 that is 31 arrays plus the object. The arrays
  // sit in a member the decoder ignores, which shows that skipped values count towards the depth
  // too.
  const auto nested = [](int depth) {
    return R"({"type":"x","extra":)" + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + "}";
  };
  EXPECT_TRUE(DecodeAnalytics(nested(kMaxJsonDepth - 1)));
  const Result<AnalyticsWireFormat> deep = DecodeAnalytics(nested(100000));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Text(), "the request body is nested deeper than 32 levels");
}

TEST(DecodeTest, ErrorRecordNeedsOnlyItsStub) {
  const Result<WireError> bare = DecodeWireError(R"({"stub":"could-not-locate-bindings-file"})");
  ASSERT_TRUE(bare) << bare.error().Text();
  EXPECT_EQ(bare->stub, "could-not-locate-bindings-file");
  EXPECT_TRUE(bare->metadata.empty());
  EXPECT_EQ(bare->error, "");

  // An absent stub and an empty one fail alike, with the same text.
  for (const char* body : {R"({"error":"boom"})", R"({"stub":""})"}) {
    const Result<WireError> missing = DecodeWireError(body);
    ASSERT_FALSE(missing) << body;
    EXPECT_EQ(missing.error().Text(),
              "Key: 'wireError.Stub' Error:Field validation for 'Stub' failed on the 'required' tag");
  }
  // The error member may be absent, but when it is present it must be a string, so 404 fails the
  // record even though its stub is valid.
  EXPECT_FALSE(DecodeWireError(R"({"stub":"x","error":404})"));
}

TEST(DescribeTest, RecordIsItsThreeValuesWithTheMetadataSortedByKey) {
  struct Case {
    WireError record;
    std::string text;
  };
  // An empty error still leaves the space before the closing brace. In the last case the escape
  // and bell characters vanish, while each line break character becomes one space, so "\r\n" turns
  // into two.
  const std::vector<Case> cases = {
      {{"disk-full", {{"volume", "C"}, {"free", "0"}}, "no space left"},
       "{disk-full map[free:0 volume:C] no space left}"},
      {{"disk-full", {}, ""}, "{disk-full map[] }"},
      {{"x\x1b[31m", {{"k\n", "v\x07"}}, "a\r\nb"}, "{x[31m map[k :v] a  b}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(c.record), c.text);
  }
}

}  // namespace
}  // namespace velm::hoist

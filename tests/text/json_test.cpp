/*
 * Tests how JSON text is parsed under a nesting limit. ParseBounded returns an error for deep or
 * broken text, NestedDeeperThan measures a document already built, and ParseObjectOfStrings gives
 * nothing unless the whole text is one flat object of strings.
 */
#include "text/json.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json_nesting.hpp"

namespace velm::text::json {
namespace {

using Json = nlohmann::json;

using velm::testing::NestedArrays;

TEST(BoundedJson, RefusesDeepTextBeforeBuildingADocument) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const Result<Json> refused = ParseBounded(deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(TooDeepError));
  EXPECT_EQ(refused.error().Text(), "is nested deeper than 512 levels");

  // The limit itself is allowed: three levels pass a limit of 3, four do not.
  const std::string atTheLimit = std::string(3, '[') + std::string(3, ']');
  EXPECT_TRUE(ParseBounded(atTheLimit, 3).has_value());
  EXPECT_FALSE(ParseBounded(std::string(4, '[') + std::string(4, ']'), 3).has_value());
}

TEST(BoundedJson, NamesWhatIsWrongWithText) {
  const Result<Json> broken = ParseBounded("{\"a\": ");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().Is(NotJsonError));
  EXPECT_TRUE(broken.error().Text().starts_with("is not valid JSON: ")) << broken.error().Text();
  EXPECT_EQ(ParseBounded(R"({"a": [1, {"b": null}]})")->at("a").size(), 2U);
}

TEST(BoundedJson, MeasuresNestingWithoutRecursing) {
  // An object or array is one level even when empty, and a scalar is none: the two nested objects
  // below make 2, and an array inside them makes 3.
  EXPECT_FALSE(NestedDeeperThan(Json("scalar"), 0));
  EXPECT_TRUE(NestedDeeperThan(Json::object(), 0));
  EXPECT_FALSE(NestedDeeperThan(Json{{"a", {{"b", 1}}}}, 2));
  EXPECT_TRUE(NestedDeeperThan(Json{{"a", {{"b", Json::array()}}}}, 2));
  EXPECT_TRUE(NestedDeeperThan(NestedArrays(100'000), kMaxDepth));
}

TEST(ObjectOfStrings, TakesOnlyAnObjectWhoseMembersAreAllStrings) {
  using Members = std::map<std::string, std::string>;
  EXPECT_EQ(ParseObjectOfStrings("{}"), Members{});
  // A repeated name keeps its last value, so b is 3, and escapes are decoded.
  EXPECT_EQ(ParseObjectOfStrings(R"({"b": "2", "a": "\u003c1\"", "b": "3"})"),
            (Members{{"a", "<1\""}, {"b", "3"}}));
  // Text after a complete object is refused just as text that ends too early is.
  for (const std::string& refused : std::vector<std::string>{
           R"({"a": 1})", R"({"a": null})", R"({"a": {"b": "c"}})", R"({"a": ["b"]})", R"(["a"])", R"("a")",
           R"({"a": "b"} {})", R"({"a": )", std::string(100'000, '[') + std::string(100'000, ']'),
           "{\"a\": " + std::string(100'000, '{')}) {
    EXPECT_EQ(ParseObjectOfStrings(refused), std::nullopt) << refused.substr(0, 40);
  }
}

}  // namespace
}  // namespace velm::text::json

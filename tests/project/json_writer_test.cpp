// The layout of every package.json velm writes, and the documents it refuses.
#include "project/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/json_nesting.hpp"

namespace velm::project {
namespace {

using Json = nlohmann::json;

using velm::testing::NestedArrays;

// A refused document fails the test here and yields empty text, so the caller's comparison fails
// too instead of reading a missing value.
std::string Marshalled(const Json& document) {
  Result<std::string> written = JSONMarshal(document);
  EXPECT_TRUE(written.has_value()) << written.error().Text();
  return written.value_or("");
}

TEST(JsonWriterTest, WritesSortedTwoSpaceLayoutWithFinalNewline) {
  // The keys are given out of order on purpose. Sorting goes by bytes: capitals come before small
  // letters, and "é", whose first UTF-8 byte is 0xC3, after all of ASCII. Empty objects and arrays
  // stay on one line.
  const Json document = Json::parse(R"({
    "zeta": {"b": [1, 2.5, true, null], "a": {}},
    "Alpha": "x",
    "é": "after every ASCII key",
    "alpha": [],
    "velmVersionRange": "<20.0.2"
  })");
  EXPECT_EQ(Marshalled(document),
            "{\n"
            "  \"Alpha\": \"x\",\n"
            "  \"alpha\": [],\n"
            "  \"velmVersionRange\": \"<20.0.2\",\n"
            "  \"zeta\": {\n"
            "    \"a\": {},\n"
            "    \"b\": [\n"
            "      1,\n"
            "      2.5,\n"
            "      true,\n"
            "      null\n"
            "    ]\n"
            "  },\n"
            "  \"é\": \"after every ASCII key\"\n"
            "}\n");
}

TEST(JsonWriterTest, WritesTextLiterallyExceptWhatJsonMustEscape) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"<20.0.2 && >1.0.0", R"("<20.0.2 && >1.0.0")"},
      {"Café Déjà Vu ✓ 日本", R"("Café Déjà Vu ✓ 日本")"},
      {"a/b", R"("a/b")"},
      {"quote \" backslash \\", R"("quote \" backslash \\")"},
      {"line\nfeed\ttab\x01", R"("line\nfeed\ttab\u0001")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Marshalled(Json(c.text)), c.written + "\n");
    // Keys must follow the same escaping as values, so each text is tried as a key as well.
    EXPECT_EQ(Marshalled(Json{{c.text, 1}}), "{\n  " + c.written + ": 1\n}\n");
  }
}

TEST(JsonWriterTest, RefusesTextThatIsNotUtf8InValuesAndKeys) {
  // The bytes 0xFF and 0xFE can't occur anywhere in UTF-8.
  const std::string broken = "name \xff\xfe";
  for (const Json& document : {Json{{"name", broken}}, Json{{broken, "value"}}, Json::array({1, broken})}) {
    Result<std::string> written = JSONMarshal(document);
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().Is(JsonNotUtf8Error)) << written.error().Text();
  }
}

TEST(JsonWriterTest, RefusesDocumentsDeeperThanTheLimit) {
  // Each level indents by two spaces and the outermost by none: with 3 levels, the inner [] would
  // stand behind 2 * (3 - 1) = 4 spaces. Finding it shows that a document exactly at the limit is
  // written in full.
  const std::string innermost = "\n" + std::string(2 * (kMaxJsonDepth - 1), ' ') + "[]\n";
  EXPECT_NE(Marshalled(NestedArrays(kMaxJsonDepth)).find(innermost), std::string::npos);
  // One level too many tests the boundary; 100,000 levels test that the refusal doesn't itself
  // depend on recursing to the bottom.
  for (const std::size_t levels : {kMaxJsonDepth + 1, std::size_t{100'000}}) {
    SCOPED_TRACE(levels);
    Result<std::string> written = JSONMarshal(NestedArrays(levels));
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().Is(JsonTooDeepError));
  }
}

TEST(JsonWriterTest, RefusesTheResultOfAFailedParse) {
  // With exceptions turned off, the parser returns a discarded value for the broken text instead
  // of throwing; that is no JSON value, so there is nothing to write.
  Result<std::string> written = JSONMarshal(Json::parse("{", nullptr, false));
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().Is(JsonNotAValueError));
}

}  // namespace
}  // namespace velm::project

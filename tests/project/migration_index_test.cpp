// Reading a migration's index.json: the three members in their order and
// shapes, names decoded, path values taken as they are written.
#include "project/migration_index.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velm::project {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

// Checks how index text becomes a MigrationIndex of codemods, replacements and deletions. Read
// parses text that must be accepted: on an error it records a failed expectation and hands back an
// empty index, so the test runs on to its own comparisons. Wrong shapes therefore count as
// successful, shorter readings, while only the last test calls readMigrationIndex directly to see
// an error.
MigrationIndex Read(const std::string& text) {
  Result<MigrationIndex> index = readMigrationIndex(text);
  EXPECT_TRUE(index) << (index ? "" : index.error().Text());
  return index.value_or(MigrationIndex{});
}

TEST(MigrationIndexTest, ReadsEveryMemberInTheIndexsOrder) {
  const MigrationIndex index = Read(R"({
    "deletions": ["old/a.ts", "old"],
    "codemods": {"second.js": ["src/b.ts"], "first.js": ["src/a.ts", "src/c.tsx"]},
    "replacements": {"new.ts": "src/new.ts", "cfg.json": "config.json"}
  })");

  // ElementsAre compares positions, so second.js has to stay ahead of first.js as in the text; a
  // container that sorts its keys would fail here.
  EXPECT_THAT(index.codemods, ElementsAre(Pair("second.js", ElementsAre("src/b.ts")),
                                          Pair("first.js", ElementsAre("src/a.ts", "src/c.tsx"))));
  EXPECT_THAT(index.replacements, ElementsAre(Pair("new.ts", "src/new.ts"), Pair("cfg.json", "config.json")));
  EXPECT_THAT(index.deletions, ElementsAre("old/a.ts", "old"));
}

TEST(MigrationIndexTest, PathsKeepTheirEscapesAndNamesAreDecoded) {
  const MigrationIndex index = Read(R"({
    "codemods": {"a\u002ejs": ["src\\win.ts", "quote\"d.ts"]},
    "replacements": {"s\"rc": "t\u0061rget"},
    "deletions": ["a\/b", "tab\there"]
  })");

  EXPECT_THAT(index.codemods, ElementsAre(Pair("a.js", ElementsAre(R"(src\\win.ts)", R"(quote\"d.ts)"))));
  EXPECT_THAT(index.replacements, ElementsAre(Pair("s\"rc", R"(t\u0061rget)")));
  EXPECT_THAT(index.deletions, ElementsAre(R"(a\/b)", R"(tab\there)"));
}

TEST(MigrationIndexTest, AMissingOrMisshapenMemberEndsTheReadingThere) {
  struct Case {
    std::string text;
    std::size_t codemods;
    std::size_t replacements;
    std::size_t deletions;
  };
  // Members are taken as codemods, replacements, deletions, wherever they stand in the text. One
  // bad element drops its whole member and those after it: ["x", 3] leaves no codemods, but a
  // replacements array still leaves the one codemod read before it.
  for (const Case& c : std::vector<Case>{
           {R"({"replacements": {"a": "b"}, "deletions": ["c"]})", 0, 0, 0},
           {R"({"codemods": {}, "replacements": {"a": "b"}, "deletions": ["c"]})", 0, 1, 1},
           {R"({"codemods": {}, "deletions": ["c"]})", 0, 0, 0},
           {R"({"codemods": {"m.js": ["x"]}, "replacements": ["not", "an object"], "deletions": ["c"]})", 1,
            0, 0},
           {R"({"codemods": {"m.js": "x"}, "replacements": {"a": "b"}})", 0, 0, 0},
           {R"({"codemods": {"m.js": ["x", 3]}, "replacements": {"a": "b"}})", 0, 0, 0},
           {R"({"codemods": {}, "replacements": {"a": 1}, "deletions": ["c"]})", 0, 0, 0},
           {R"({"codemods": {}, "replacements": {}, "deletions": "c"})", 0, 0, 0},
           {R"({"codemods": {}, "replacements": {}, "deletions": ["c", null]})", 0, 0, 0},
           {R"(["codemods"])", 0, 0, 0},
       }) {
    SCOPED_TRACE(c.text);
    const MigrationIndex index = Read(c.text);
    EXPECT_EQ(index.codemods.size(), c.codemods);
    EXPECT_EQ(index.replacements.size(), c.replacements);
    EXPECT_EQ(index.deletions.size(), c.deletions);
  }
}

TEST(MigrationIndexTest, SkipsOtherMembersWhateverTheyHold) {
  // A byte order mark comes first, and brackets inside a string must not end the skipped value. Of
  // the two deletions members the first counts.
  const MigrationIndex index = Read(
      "\xEF\xBB\xBF"
      R"({"note": {"deep": [1, {"x": "}]\"["}], "s": "codemods"}, "n": -1.5e3, "t": true,
          "codemods": {}, "replacements": {}, "deletions": ["gone"], "deletions": ["ignored"]})");

  EXPECT_THAT(index.codemods, IsEmpty());
  EXPECT_THAT(index.deletions, ElementsAre("gone"));
}

TEST(MigrationIndexTest, RefusesTextThatIsNoJson) {
  // An object left open and two mebibytes of blanks (2 << 20 bytes) both have to fail.
  for (const std::string& text : {std::string(R"({"codemods": {)"), std::string(2 << 20, ' ')}) {
    const Result<MigrationIndex> index = readMigrationIndex(text);
    ASSERT_FALSE(index);
    EXPECT_THAT(index.error().Text(), HasSubstr("the migration index"));
  }
}

}  // namespace
}  // namespace velm::project

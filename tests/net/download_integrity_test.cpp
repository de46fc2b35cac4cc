// Integrity strings, cache file names and checks of files already on disk.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "net/download.hpp"
#include "net/download_cache.hpp"
#include "registry_fixture.hpp"

namespace velm::net {
namespace {

using velm::testing::IntegrityOf;
using velm::testing::Sha512Of;
using velm::testing::TempFolder;

TEST(IntegrityString, DecodesTheDigestSkippingLineBreaks) {
  const std::string integrity = IntegrityOf("hello");
  // The prefix "sha512-" takes 7 of the 30 characters, so the break falls after 23 characters of
  // base64, inside a group of four. Line breaks therefore have to be skipped before the groups are
  // decoded.
  const std::string withBreaks = integrity.substr(0, 30) + "\r\n" + integrity.substr(30) + "\n";
  for (const std::string& text : {integrity, integrity + "\n", integrity + "\r\n", withBreaks}) {
    SCOPED_TRACE(text);
    Result<IntegrityCheck> check = getHashFromIntegrityString(text);
    ASSERT_TRUE(check.has_value()) << check.error().Text();
    // The expected digest is held as raw bytes, not as base64 or hex, so it compares directly with
    // what the hasher finishes with.
    EXPECT_EQ(check->expectedDigest, Sha512Of("hello"));
    // The check comes with a fresh hasher of the matching algorithm, and the caller feeds it the
    // content.
    check->hasher.Update("hello", 5);
    EXPECT_EQ(check->hasher.Finish(), Sha512Of("hello"));
  }
}

TEST(IntegrityString, DecodesPaddingExactly) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  // Four characters give three bytes, less one for each padding sign: "QQ==" is one byte, "QUI="
  // two and "QUJD" three. The length is not compared with that of a real SHA-512 digest at this
  // stage.
  for (const Case& c : {Case{"sha512-QQ==", "A"}, Case{"sha512-QUI=", "AB"}, Case{"sha512-QUJD", "ABC"}}) {
    SCOPED_TRACE(c.text);
    Result<IntegrityCheck> check = getHashFromIntegrityString(c.text);
    ASSERT_TRUE(check.has_value()) << check.error().Text();
    EXPECT_EQ(check->expectedDigest, c.bytes);
  }
}

TEST(IntegrityString, RejectsOtherAlgorithmsAndBrokenBase64) {
  struct Case {
    std::string text;
    std::optional<std::string> message;  // nullopt: a decoding error of any text
  };
  // The prefix is judged first and its case matters. A bare "sha512-" with nothing behind it
  // counts as an unknown prefix too, while text after a valid prefix fails as base64.
  const std::vector<Case> cases = {
      {"sha1-2jmj7l5rSw0yVb/vlWAYkK/YBwk=", "unknown integrity prefix sha1-2jmj7l5rSw0yVb/vlWAYkK/YBwk="},
      {"sha512-", "unknown integrity prefix sha512-"},
      {"SHA512-QUJD", "unknown integrity prefix SHA512-QUJD"},
      {"", "unknown integrity prefix "},
      {"sha512-QUJ", std::nullopt},        // padding missing
      {"sha512-QU=D", std::nullopt},       // padding inside
      {"sha512-QUJD QUJD", std::nullopt},  // only line breaks are skipped
      {"sha512-Q===", std::nullopt},
      {"sha512-QU_D", std::nullopt},  // URL alphabet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<IntegrityCheck> check = getHashFromIntegrityString(c.text);
    ASSERT_FALSE(check.has_value());
    if (c.message) {
      EXPECT_EQ(check.error().Text(), *c.message);
    } else {
      EXPECT_NE(check.error().Text().find("illegal base64 data"), std::string::npos) << check.error().Text();
    }
  }
}

TEST(CacheFileName, IsTheLastElementOfTheAddress) {
  struct Case {
    const char* url;
    std::optional<std::string> name;
  };
  // Trailing slashes are dropped before the last element is taken, however many there are. A query
  // stays part of the name, so "x.tgz?sig=1" is kept whole, and a bare file name passes unchanged.
  const std::vector<Case> cases = {
      {"https://registry.test/t/archive.tar.gz", "archive.tar.gz"},
      {"https://registry.test/t/archive.tar.gz/", "archive.tar.gz"},
      {"https://registry.test/t/archive.tar.gz//", "archive.tar.gz"},
      {"https://registry.test/x.tgz?sig=1", "x.tgz?sig=1"},
      {"archive.tgz", "archive.tgz"},
      // Names that would turn the cache folder or its parent into the file.
      {"", std::nullopt},
      {"///", std::nullopt},
      {"https://registry.test/..", std::nullopt},
      {"https://registry.test/./", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<std::string> got = cacheFileNameFromUrl(c.url);
    // Both must agree on whether there is a name, or reading *got below would not be valid.
    ASSERT_EQ(got.has_value(), c.name.has_value());
    if (c.name) {
      EXPECT_EQ(*got, *c.name);
    }
  }
}

class FileCheckTest : public ::testing::Test {
 protected:
  // The stream is a temporary that closes at the end of its statement, so the file is complete
  // before its path is handed out.
  std::filesystem::path Write(const std::string& name, const std::string& content) {
    const std::filesystem::path path = temp_.Path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  TempFolder temp_;
};

TEST_F(FileCheckTest, IntegrityCheckFileComparesTheWholeDigest) {
  const std::string content(100000, 'x');
  const std::filesystem::path good = Write("good", content);
  std::string changed = content;
  // One byte of 100000 differs and the length stays the same, so a check of the size or of the
  // first bytes alone would miss it.
  changed[54321] = 'y';
  const std::filesystem::path bad = Write("bad", changed);

  EXPECT_TRUE(integrityCheckFile(good, IntegrityOf(content)).has_value());
  EXPECT_TRUE(integrityCheckFile(good, IntegrityOf(content) + "\n").has_value());

  Status mismatch = integrityCheckFile(bad, IntegrityOf(content));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_TRUE(mismatch.error().Is(core::FileIntegrityError));

  Status missing = integrityCheckFile(temp_.Path() / "absent", IntegrityOf(content));
  ASSERT_FALSE(missing.has_value());
  // A file that cannot be read is an error of another kind than a mismatch, so a caller can tell
  // absent from damaged.
  EXPECT_FALSE(missing.error().Is(core::FileIntegrityError));

  // The file itself is good, but without a usable digest the check fails rather than passes.
  Status unusable = integrityCheckFile(good, "md5-abc");
  ASSERT_FALSE(unusable.has_value());
  EXPECT_EQ(unusable.error().Text(), "unknown integrity prefix md5-abc");
}

// A folder counts as existing as well. Only a definite answer that nothing is there gives false,
// and any other failure to look is treated as present.
TEST_F(FileCheckTest, OnlyAKnownAbsenceCountsAsMissing) {
  const std::filesystem::path file = Write("file", "data");
  EXPECT_TRUE(checkIfFileExists(file));
  EXPECT_TRUE(checkIfFileExists(temp_.Path()));
  EXPECT_FALSE(checkIfFileExists(temp_.Path() / "absent"));
  // A path through a regular file fails with ENOTDIR, not "does not exist".
  EXPECT_TRUE(checkIfFileExists(file / "child"));
}

}  // namespace
}  // namespace velm::net

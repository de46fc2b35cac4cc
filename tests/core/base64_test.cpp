// Base64 as velm reads integrity strings and tokens and writes digests: the
// same bytes and the same refusals, at the same offsets, on every system.
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velm::core::base64 {
namespace {

struct DecodeCase {
  std::string text;
  std::string bytes;  // what it decodes to, or the error's text
  bool ok;
};

void ExpectDecodes(Result<std::string> (*decode)(std::string_view), const std::vector<DecodeCase>& cases) {
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<std::string> got = decode(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error().Text());
    EXPECT_EQ(got ? *got : got.error().Text(), c.bytes);
  }
}

std::string Illegal(int at) {
  return "illegal base64 data at input byte " + std::to_string(at);
}

std::string AllBytes() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) {
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

TEST(Base64, StandardTextDecodesWithItsPaddingAndWithoutLineBreaks) {
  ExpectDecodes(DecodeStandard, {
                                    {"", "", true},
                                    {"QQ==", "A", true},
                                    {"QUI=", "AB", true},
                                    {"QUJD", "ABC", true},
                                    {"QR==", "A", true},  // bits past the last byte are ignored
                                    {"/+8=", "\xff\xef", true},
                                    {"QU\r\nJD\n", "ABC", true},
                                    {"\r\nQUJDQQ=\n=", "ABCA", true},
                                    {"QUJ", Illegal(0), false},  // padding missing
                                    {"QUJDQ", Illegal(4), false},
                                    {"QU=D", Illegal(2), false},  // padding inside
                                    {"Q===", Illegal(1), false},
                                    {"====", Illegal(0), false},
                                    {"QUJD QUJD", Illegal(4), false},   // only line breaks are skipped
                                    {"QU_D", Illegal(2), false},        // URL-safe alphabet
                                    {"QUJD\nQ=A=", Illegal(5), false},  // offsets count without line breaks
                                    {"QUJD\t", Illegal(4), false},
                                });
}

TEST(Base64, UrlSafeTextDecodesWithoutPadding) {
  ExpectDecodes(DecodeUrlSafeUnpadded, {
                                           {"", "", true},
                                           {"QQ", "A", true},
                                           {"QUI", "AB", true},
                                           {"QUJD", "ABC", true},
                                           {"_-8", "\xff\xef", true},
                                           {"QUJDQ", Illegal(4), false},  // no length ends there
                                           {"QQ==", Illegal(2), false},   // padding
                                           {"QU+D", Illegal(2), false},   // standard alphabet
                                           {"QU\nJD", Illegal(2), false},
                                       });
}

TEST(Base64, UrlSafeEncodingKeepsItsPaddingAndBreaksNoLine) {
  EXPECT_EQ(EncodeUrlSafe(""), "");
  EXPECT_EQ(EncodeUrlSafe("A"), "QQ==");
  EXPECT_EQ(EncodeUrlSafe("AB"), "QUI=");
  EXPECT_EQ(EncodeUrlSafe("ABC"), "QUJD");
  EXPECT_EQ(EncodeUrlSafe("\xfb\xff\xbf"), "-_-_");

  // Long enough that a coder which breaks lines would break it.
  const std::string encoded = EncodeUrlSafe(AllBytes());
  ASSERT_EQ(encoded.size(), 344U);
  EXPECT_EQ(encoded.find_first_of("\r\n+/"), std::string::npos);
  std::string unpadded = encoded;
  unpadded.erase(unpadded.find_last_not_of('=') + 1);
  const Result<std::string> decoded = DecodeUrlSafeUnpadded(unpadded);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
  EXPECT_EQ(*decoded, AllBytes());
}

}  // namespace
}  // namespace velm::core::base64

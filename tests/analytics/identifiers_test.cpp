// Identifiers, digests and the machine facts of a usage session.
#include "analytics/identifiers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "analytics/machine.hpp"

namespace velm::analytics {
namespace {

// A character's position is its five-bit value, so '0' is 0, 'a' is 10 and 'v' is 31. Decoding and
// the check for foreign characters both rely on this order.
constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuv";

// The 12 bytes behind an identifier (its last character carries one bit).
std::array<std::uint8_t, 12> DecodeIdentifier(const std::string& id) {
  std::array<std::uint8_t, 12> bytes{};
  std::size_t bit = 0;
  for (const char character : id) {
    // A character outside the alphabet gives npos, whose low five bits are all set, so it would
    // read as 31 and not fail. That is why the characters are checked separately.
    const auto value = static_cast<std::uint32_t>(kAlphabet.find(character));
    // Twenty characters carry 100 bits, and stopping at 96 keeps bytes[bit / 8] inside the array.
    // Bits are taken from the top: '9' is 01001 and 'm' is 10110, so the first byte is 01001101,
    // or 0x4d.
    for (int shift = 4; shift >= 0 && bit < 96; --shift, ++bit) {
      if (((value >> shift) & 1U) != 0) {
        bytes[bit / 8] |= static_cast<std::uint8_t>(0x80U >> (bit % 8));
      }
    }
  }
  return bytes;
}

// Reads count bytes with the most significant first, so 0x01 0x02 0x03 gives 0x010203. A count
// above 4 would push the first bytes out of the 32-bit result.
std::uint32_t BigEndian(const std::array<std::uint8_t, 12>& bytes, std::size_t from, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t index = from; index < from + count; ++index) {
    value = (value << 8) | bytes[index];
  }
  return value;
}

TEST(Base32Hex, MatchesKnownEncodings) {
  const std::array<std::uint8_t, 12> id{0x4d, 0x88, 0xe1, 0x5b, 0x60, 0xf4,
                                        0x86, 0xe4, 0x28, 0x41, 0x2d, 0xc9};
  EXPECT_EQ(EncodeBase32Hex(id), "9m4e2mr0ui3e8a215n4g");
  const std::string foobar = "foobar";
  // Six bytes are 48 bits, which need ten characters. The last one holds the three left-over bits
  // 010 filled up with zeros to 01000, hence '8', and no '=' follows.
  EXPECT_EQ(EncodeBase32Hex({reinterpret_cast<const std::uint8_t*>(foobar.data()), foobar.size()}),
            "cpnmuoj1e8");
  EXPECT_EQ(EncodeBase32Hex({}), "");
}

TEST(UniqueIdentifier, TwentyCharactersTimeMachineProcessAndAGrowingCounter) {
  // The clock is read on both sides of the loop because the second may change while identifiers
  // are being made.
  const auto before = static_cast<std::uint32_t>(std::time(nullptr));
  std::vector<std::string> ids;
  for (int index = 0; index < 1000; ++index) {
    ids.push_back(getEventID());
  }
  const auto after = static_cast<std::uint32_t>(std::time(nullptr));

  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  const std::array<std::uint8_t, 12> first = DecodeIdentifier(ids.front());
  for (std::size_t index = 0; index < ids.size(); ++index) {
    const std::string& id = ids[index];
    ASSERT_EQ(id.size(), 20U) << id;
    ASSERT_EQ(id.find_first_not_of(kAlphabet), std::string::npos) << id;
    const std::array<std::uint8_t, 12> bytes = DecodeIdentifier(id);
    // Decoding ignores the last four bits of the text, so only encoding again shows that they are
    // zero.
    EXPECT_EQ(EncodeBase32Hex(bytes), id);
    EXPECT_GE(BigEndian(bytes, 0, 4), before);
    EXPECT_LE(BigEndian(bytes, 0, 4), after);
    EXPECT_EQ(BigEndian(bytes, 4, 3), BigEndian(first, 4, 3)) << "machine part of " << id;
    // Two bytes hold just the low 16 bits of the process id: 70000 appears as 4464.
    EXPECT_EQ(BigEndian(bytes, 7, 2), static_cast<std::uint32_t>(::getpid()) & 0xFFFFU);
    // The start of the counter is not assumed, only its steps from the first identifier. The mask
    // allows for a wrap within three bytes, where 0xFFFFFF is followed by 0.
    EXPECT_EQ(BigEndian(bytes, 9, 3), (BigEndian(first, 9, 3) + index) & 0xFFFFFFU) << "counter of " << id;
  }
}

TEST(HashString, IsUrlSafeBase64OfSha256WithPadding) {
  // A 32-byte digest becomes 43 characters and one '='. The '-' and '_' stand where ordinary
  // Base64 has '+' and '/'.
  EXPECT_EQ(hashString(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(hashString("hello world"), "uU0nuZNNPgilLlLX2n2r-sSE7-N6U4DukIj3rOLvzek=");
}

TEST(EventCounter, NumbersRecordsFromOneInCreationOrder) {
  EventCounter counter;
  EXPECT_EQ(counter.Next(), 1);
  EXPECT_EQ(counter.Next(), 2);
  EXPECT_EQ(counter.Next(), 3);
}

TEST(ShortSize, LargestUnitReachedWithOneDigitAndNoTrailingZero) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  // The unit is chosen before rounding, which is why 1024K does not turn into 1M. UINT64_MAX is
  // just under 16 units of E and rounds up to 16.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0B"},
      {1, "1B"},
      {1023, "1023B"},
      {1024, "1K"},
      {1536, "1.5K"},
      {1048575, "1024K"},  // 1023.999 rounds up within its unit
      {16 * kGiB, "16G"},
      {15 * kGiB + kGiB / 2, "15.5G"},
      {std::uint64_t{3} << 40, "3T"},
      {std::uint64_t{1} << 50, "1P"},
      {std::uint64_t{1} << 60, "1E"},
      {UINT64_MAX, "16E"},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(ShortSize(bytes), expected) << bytes;
  }
}

TEST(SplitLocale, LanguageAndTerritory) {
  struct Case {
    const char* name;
    const char* language;
    const char* territory;
  };
  // The second part counts as the territory whatever it is, so a script such as Hant is returned
  // and the TW after it is dropped. Text from '.' or '@' onwards is ignored.
  const Case cases[] = {
      {"en_US.UTF-8", "en", "US"},
      {"en-GB", "en", "GB"},
      {"C", "C", ""},
      {"", "", ""},
      {"de", "de", ""},
      {"zh_Hant_TW", "zh", "Hant"},
      {"sr-Latn-RS", "sr", "Latn"},
      {"de_DE@euro", "de", "DE"},
      {"fr_CA.UTF-8@x", "fr", "CA"},
  };
  for (const Case& entry : cases) {
    const LocaleParts parts = SplitLocale(entry.name);
    EXPECT_EQ(parts.Language, entry.language) << entry.name;
    EXPECT_EQ(parts.Territory, entry.territory) << entry.name;
  }
}

}  // namespace
}  // namespace velm::analytics

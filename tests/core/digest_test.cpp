// Known digests of the system's cryptography, the same on every system.
#include "core/digest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velm::core {
namespace {

std::string Hex(const std::string& bytes) {
  std::string hex;
  for (const char byte : bytes) {
    // The cast turns the byte 0xd4 into 212, printed as d4; a signed char would hold -44. The
    // width of two keeps leading zeros, so 0x0f gives 0f.
    hex += fmt::format("{:02x}", static_cast<unsigned char>(byte));
  }
  return hex;
}

// Has to be defined before the table below, which copies it: objects in one file are initialised
// in the order they are written.
const std::string kMillionAs(1000000, 'a');

// The digests are in lower-case hex, two digits for a byte, to match what Hex returns.
struct KnownDigest {
  std::string input;
  const char* md5;
  const char* sha256;
  const char* sha512;
};

const std::vector<KnownDigest> kKnownDigests = {
    {"", "d41d8cd98f00b204e9800998ecf8427e",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {kMillionAs, "7707d6ae4e027c70eea2a935c2296f21",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
     "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

TEST(Digest, OneShotDigestsMatchKnownValues) {
  for (const KnownDigest& known : kKnownDigests) {
    // The length names the failing row; printing the input itself could mean a million characters.
    SCOPED_TRACE(known.input.size());
    const Result<std::string> md5 = Md5(known.input);
    ASSERT_TRUE(md5.has_value()) << md5.error().Text();
    EXPECT_EQ(Hex(*md5), known.md5);
    const Result<std::string> sha256 = Sha256(known.input);
    ASSERT_TRUE(sha256.has_value()) << sha256.error().Text();
    EXPECT_EQ(Hex(*sha256), known.sha256);
  }
}

TEST(Digest, Sha512FedWholeOrInPiecesMatchesKnownValues) {
  // Pieces of uneven sizes cross the 128-byte blocks at every offset.
  const std::array<std::size_t, 5> pieceSizes = {1, 7, 127, 129, 65536};
  for (const KnownDigest& known : kKnownDigests) {
    SCOPED_TRACE(known.input.size());
    Result<Sha512> whole = Sha512::New();
    ASSERT_TRUE(whole.has_value()) << whole.error().Text();
    // For the empty input this is an update of length zero, which must leave the digest unchanged.
    whole->Update(known.input.data(), known.input.size());
    EXPECT_EQ(Hex(whole->Finish()), known.sha512);

    Result<Sha512> pieces = Sha512::New();
    ASSERT_TRUE(pieces.has_value()) << pieces.error().Text();
    std::size_t fed = 0;
    // The sizes are used in turn, so the pieces end at 1, 8, 135, 264 and so on. For abc they are
    // 1 and then 2, as the 7 is cut to what is left. For the empty input the loop does not run and
    // Finish is called without any Update.
    for (std::size_t turn = 0; fed < known.input.size(); ++turn) {
      const std::size_t size = std::min(pieceSizes[turn % pieceSizes.size()], known.input.size() - fed);
      pieces->Update(known.input.data() + fed, size);
      fed += size;
    }
    EXPECT_EQ(Hex(pieces->Finish()), known.sha512);
  }
}

// Two digests are fed in turn. The first gets ab and c, which must give the known digest of abc,
// untouched by the xyz fed to the second.
TEST(Digest, DigestsInProgressKeepApart) {
  Result<Sha512> first = Sha512::New();
  Result<Sha512> second = Sha512::New();
  ASSERT_TRUE(first.has_value() && second.has_value());
  first->Update("ab", 2);
  second->Update("xyz", 3);
  first->Update("c", 1);
  // Moving in the middle must carry the state along: Finish is called on the new object.
  Sha512 moved = std::move(*first);
  EXPECT_EQ(Hex(moved.Finish()), kKnownDigests[1].sha512);
}

TEST(RandomBytes, FillsTheWholeBufferAnewEachTime) {
  std::array<std::uint8_t, 64> first{};
  // Starts as zeros, so bytes that were not filled would show in the checks below.
  std::array<std::uint8_t, 64> second{};
  ASSERT_TRUE(RandomBytes(first).has_value());
  ASSERT_TRUE(RandomBytes(second).has_value());
  EXPECT_NE(first, second);
  // 32 zero bytes at the end of a random draw would be a 1 in 2^256 event.
  EXPECT_NE(std::vector<std::uint8_t>(first.begin() + 32, first.end()), std::vector<std::uint8_t>(32, 0));
  // An empty buffer is a valid request and succeeds.
  EXPECT_TRUE(RandomBytes({}).has_value());
}

}  // namespace
}  // namespace velm::core

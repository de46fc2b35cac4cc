/*
 * Supplies the clock, sequence numbers, identifiers and digests. An identifier joins the current
 * second with the machine bytes and process id that Source fixes once per process, adds a number
 * from a shared atomic counter, and is written out by EncodeBase32Hex. Source is built on first
 * use, by getEventID or ahead of time by prepareIdentifiers. A failing random generator or digest
 * gives zeros or an empty string, not an error.
 */
#include "analytics/identifiers.hpp"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "core/base64.hpp"
#include "core/digest.hpp"
#include "platform/system.hpp"

namespace velm::analytics {
namespace {

constexpr std::string_view kBase32HexAlphabet = "0123456789abcdefghijklmnopqrstuv";
constexpr std::size_t kMachineBytes = 3;
constexpr std::size_t kIdentifierBytes = 12;
constexpr std::uint32_t kCounterMask = 0xFFFFFF;

template <std::size_t N>
std::array<std::uint8_t, N> RandomBytes() {
  std::array<std::uint8_t, N> bytes{};
  // Should the generator ever fail, zeros are left: time, process id and the
  // counter still keep identifiers apart.
  (void)core::RandomBytes(bytes);
  return bytes;
}

std::optional<std::string> HostName() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  // The call is told of one byte less than the buffer holds, so the last byte stays zero and a
  // name that fills the rest is still terminated.
  if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') {
    return std::nullopt;
  }
  return std::string(name.data());
}

std::array<std::uint8_t, kMachineBytes> MachinePart() {
  std::optional<std::string> identity = platform::HostId();
  // The host name stands in when the system has no id, and random bytes when it has no name
  // either; in that last case the machine part differs from process to process.
  if (!identity) {
    identity = HostName();
  }
  if (!identity) {
    return RandomBytes<kMachineBytes>();
  }
  // Without a digest the machine part is zeros, as the generator leaves them.
  const std::string digest = core::Md5(*identity).value_or(std::string(kMachineBytes, '\0'));
  return {static_cast<std::uint8_t>(digest[0]), static_cast<std::uint8_t>(digest[1]),
          static_cast<std::uint8_t>(digest[2])};
}

std::uint32_t RandomCounterStart() {
  const std::array<std::uint8_t, 3> bytes = RandomBytes<3>();
  return (std::uint32_t{bytes[0]} << 16) | (std::uint32_t{bytes[1]} << 8) | bytes[2];
}

// The parts of an identifier that stay the same for the whole process.
struct IdentifierSource {
  std::array<std::uint8_t, kMachineBytes> machine = MachinePart();
  // Keeps the low 16 bits: process 70000 is written as 4464.
  std::uint16_t processId = static_cast<std::uint16_t>(platform::ProcessId());
  std::atomic<std::uint32_t> counter{RandomCounterStart()};
};

IdentifierSource& Source() {
  static IdentifierSource source;
  return source;
}

// Writes the low `count` bytes of `value` big-endian at `at`.
void PutBigEndian(std::span<std::uint8_t> at, std::uint64_t value, std::size_t count) {
  for (std::size_t index = 0; index < count; ++index) {
    // Fills from the back: 0x010203 with a count of 3 is stored as 01 02 03.
    at[count - 1 - index] = static_cast<std::uint8_t>(value >> (8 * index));
  }
}

}  // namespace

std::uint64_t nowMillis() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
}

EventCounter& ProcessEventCounter() {
  static EventCounter counter;
  return counter;
}

std::string getEventID() {
  IdentifierSource& source = Source();
  // fetch_add gives concurrent calls different numbers. The mask wraps 0xFFFFFF to 0, so a number
  // comes back only after 16,777,216 calls.
  const std::uint32_t count = source.counter.fetch_add(1) & kCounterMask;
  std::array<std::uint8_t, kIdentifierBytes> id{};
  const std::span<std::uint8_t> bytes(id);
  PutBigEndian(bytes.subspan(0, 4), nowMillis() / 1000, 4);
  std::copy(source.machine.begin(), source.machine.end(), bytes.begin() + 4);
  PutBigEndian(bytes.subspan(7, 2), source.processId, 2);
  PutBigEndian(bytes.subspan(9, 3), count, 3);
  return EncodeBase32Hex(id);
}

void prepareIdentifiers() {
  (void)Source();
  (void)hashString({});
}

std::string hashString(std::string_view text) {
  const Result<std::string> digest = core::Sha256(text);
  // An empty string tells the caller that no digest could be made.
  return digest ? core::base64::EncodeUrlSafe(*digest) : std::string();
}

std::string EncodeBase32Hex(std::span<const std::uint8_t> bytes) {
  constexpr int kBitsPerCharacter = 5;
  constexpr std::uint32_t kCharacterMask = 0x1F;
  std::string text;
  // Rounds up: 12 bytes are 96 bits, and (96 + 4) / 5 gives 20 characters.
  text.reserve((bytes.size() * 8 + kBitsPerCharacter - 1) / kBitsPerCharacter);
  std::uint32_t pending = 0;  // only its low `bits` bits are still to write
  int bits = 0;
  for (const std::uint8_t byte : bytes) {
    // At most 4 bits are left over from the byte before, so 12 are in use and older bits may fall
    // off the top.
    pending = (pending << 8) | byte;
    bits += 8;
    while (bits >= kBitsPerCharacter) {
      bits -= kBitsPerCharacter;
      text.push_back(kBase32HexAlphabet[(pending >> bits) & kCharacterMask]);
    }
  }
  if (bits > 0) {
    // Pads the last character with zero bits on the right. A single byte 0xFF gives 11111, 'v',
    // and then the remaining 111 as 11100, 's'.
    text.push_back(kBase32HexAlphabet[(pending << (kBitsPerCharacter - bits)) & kCharacterMask]);
  }
  return text;
}

}  // namespace velm::analytics

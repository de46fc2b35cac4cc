#pragma once
// Clock, sequence numbers, identifiers and digests of the usage records.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velm::analytics {

// Milliseconds since the Unix epoch, rounded down.
std::uint64_t nowMillis();

// Sequence numbers for the records of one process: the session takes 1 and
// its events 2, 3, ... in the order they are created, whatever the thread.
class EventCounter {
 public:
  std::int64_t Next() { return value_.fetch_add(1) + 1; }

 private:
  std::atomic<std::int64_t> value_{0};
};

EventCounter& ProcessEventCounter();

// A fresh identifier, unique across machines, processes and calls: 20
// lower-case base32hex characters of 12 bytes (seconds since the epoch, 3
// bytes of the machine's digest, 2 of the process id, a 3-byte counter that
// starts at a random value). Event "insert_id"s and the machine identifier.
std::string getEventID();

// What stands in for paths, repository addresses and product names: SHA-256
// in URL-safe Base64 with padding (44 characters).
std::string hashString(std::string_view text);

// Loads what identifiers and digests need (libcrypto, the random
// generator): several milliseconds the first time, which the session's
// background preparation takes off the command's path.
void prepareIdentifiers();

// Base32hex (RFC 4648) in lower case, most significant bits first, no padding.
std::string EncodeBase32Hex(std::span<const std::uint8_t> bytes);

}  // namespace velm::analytics

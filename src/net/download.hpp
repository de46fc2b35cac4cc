#pragma once
// velm's download manager: one libcurl transfer per file on its own thread,
// with the SHA-512 digest computed while the bytes stream in. The data goes
// to a temporary file beside the destination and is renamed into place only
// when the digest matches, so a crash, a cut connection or a concurrent velm
// never leaves a partial or wrong file under the destination's name.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/digest.hpp"
#include "platform/error.hpp"

namespace velm::net {

// What an integrity string asks for: a fresh hasher and the digest it must end at.
struct IntegrityCheck {
  core::Sha512 hasher;
  std::string expectedDigest;  // raw bytes; a wrong length simply never matches
};

// Parses "sha512-" followed by standard Base64 (padding required; CR and LF
// anywhere are skipped).
Result<IntegrityCheck> getHashFromIntegrityString(std::string_view integrity);

// The file of a transfer whose digest did not match carries this cause.
Error BadChecksumError(const std::filesystem::path& file);

// A running or finished transfer. Every reader is thread-safe.
class Transfer {
 public:
  using Clock = std::chrono::steady_clock;

  // Blocks until the transfer has ended, successfully or not.
  void Wait() const;
  // Waits at most `limit`; true when the transfer has ended.
  bool WaitFor(std::chrono::milliseconds limit) const;
  // The final error; nothing while running or after success.
  [[nodiscard]] std::optional<Error> Err() const;
  // Expected size in bytes from the response; -1 while unknown.
  [[nodiscard]] std::int64_t Size() const;
  [[nodiscard]] std::int64_t BytesComplete() const;
  // A moving average over the last few seconds.
  [[nodiscard]] double BytesPerSecond() const;
  // When the transfer is expected to end at the current rate; the epoch while
  // the rate or size is unknown.
  [[nodiscard]] std::chrono::system_clock::time_point ETA() const;
  [[nodiscard]] const std::filesystem::path& Filename() const { return destination_; }

  explicit Transfer(std::filesystem::path destination) : destination_(std::move(destination)) {}

  // --- the transfer's own thread ----------------------------------------------
  void MarkStarted(std::int64_t size);
  void AddBytes(std::int64_t count);
  void Complete(std::optional<Error> error);
  void WaitUntilStarted() const;

 private:
  struct Sample {
    Clock::time_point time;
    std::int64_t bytes;
  };
  double RateAt(Clock::time_point now) const;  // lock held

  const std::filesystem::path destination_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool started_ = false;
  bool complete_ = false;
  std::optional<Error> error_;
  std::int64_t size_ = -1;
  std::int64_t completed_ = 0;
  std::deque<Sample> samples_;
  Clock::time_point endedAt_;
};

struct DownloadRequest {
  std::string url;
  std::filesystem::path destination;
  IntegrityCheck integrity;
};

class DownloadManager {
 public:
  // "velm/" and this build's version.
  static std::string DefaultUserAgent();

  // Proxies from the environment apply; there is no time limit. Returns once
  // the response has started (its size is then known) or the transfer has
  // failed early, whose error the handle then holds. Only a failure to set
  // the transfer up at all is returned here.
  Result<std::shared_ptr<Transfer>> Start(DownloadRequest request) const;
};

}  // namespace velm::net

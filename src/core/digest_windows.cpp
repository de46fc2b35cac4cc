#include "core/digest.hpp"

// windows.h first: the other header builds on its types.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#include <fmt/format.h>

#include <climits>

namespace velm::core {
namespace {

constexpr std::size_t kSha512Bytes = 64;
constexpr std::size_t kSha256Bytes = 32;
constexpr std::size_t kMd5Bytes = 16;

// Opened once and kept for the life of the process: opening a provider costs
// far more than a digest, and each may be asked for from any thread.
BCRYPT_ALG_HANDLE OpenProvider(LPCWSTR algorithm) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0))) {
    return nullptr;
  }
  return provider;
}

// A hash object of `provider`; the system keeps its working memory.
BCRYPT_HASH_HANDLE NewHash(BCRYPT_ALG_HANDLE provider) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (provider == nullptr ||
      !BCRYPT_SUCCESS(::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) {
    return nullptr;
  }
  return hash;
}

// BCrypt counts bytes in ULONG: longer input goes in pieces.
bool Feed(BCRYPT_HASH_HANDLE hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ULONG piece = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash, const_cast<PUCHAR>(bytes), piece, 0))) {
      return false;
    }
    bytes += piece;
    size -= piece;
  }
  return true;
}

// The digest of `hash`, `length` bytes long; empty when the system failed.
std::string FinishHash(BCRYPT_HASH_HANDLE hash, std::size_t length) {
  std::string digest(length, '\0');
  if (!BCRYPT_SUCCESS(
          ::BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(length), 0))) {
    return {};
  }
  return digest;
}

class UniqueHash {
 public:
  explicit UniqueHash(BCRYPT_HASH_HANDLE hash) : hash_(hash) {}
  UniqueHash(const UniqueHash&) = delete;
  UniqueHash& operator=(const UniqueHash&) = delete;
  ~UniqueHash() {
    if (hash_ != nullptr) {
      ::BCryptDestroyHash(hash_);
    }
  }
  [[nodiscard]] BCRYPT_HASH_HANDLE Get() const { return hash_; }

 private:
  BCRYPT_HASH_HANDLE hash_;
};

Result<std::string> DigestOf(std::string_view bytes, BCRYPT_ALG_HANDLE provider, std::size_t length,
                             std::string_view name) {
  const UniqueHash hash(NewHash(provider));
  std::string digest;
  if (hash.Get() != nullptr && Feed(hash.Get(), bytes.data(), bytes.size())) {
    digest = FinishHash(hash.Get(), length);
  }
  if (digest.empty()) {
    return Fail(fmt::format("could not compute a {} digest", name));
  }
  return digest;
}

}  // namespace

struct Sha512::Context {
  UniqueHash hash;
};

void Sha512::ContextDeleter::operator()(Context* context) const {
  delete context;
}

Result<Sha512> Sha512::New() {
  static const BCRYPT_ALG_HANDLE provider = OpenProvider(BCRYPT_SHA512_ALGORITHM);
  std::unique_ptr<Context, ContextDeleter> context(new Context{UniqueHash(NewHash(provider))});
  if (context->hash.Get() == nullptr) {
    return Fail("could not start a SHA-512 digest");
  }
  return Sha512(std::move(context));
}

void Sha512::Update(const void* data, std::size_t size) {
  (void)Feed(context_->hash.Get(), data, size);
}

std::string Sha512::Finish() {
  return FinishHash(context_->hash.Get(), kSha512Bytes);
}

Result<std::string> Md5(std::string_view bytes) {
  static const BCRYPT_ALG_HANDLE provider = OpenProvider(BCRYPT_MD5_ALGORITHM);
  return DigestOf(bytes, provider, kMd5Bytes, "MD5");
}

Result<std::string> Sha256(std::string_view bytes) {
  static const BCRYPT_ALG_HANDLE provider = OpenProvider(BCRYPT_SHA256_ALGORITHM);
  return DigestOf(bytes, provider, kSha256Bytes, "SHA-256");
}

Status RandomBytes(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) {
    return {};  // which the system would refuse as a bad parameter
  }
  if (buffer.size() > ULONG_MAX ||
      !BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, buffer.data(), static_cast<ULONG>(buffer.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return Fail("could not read random bytes");
  }
  return {};
}

}  // namespace velm::core

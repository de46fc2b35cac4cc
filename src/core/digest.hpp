#pragma once
// Digests and random bytes from the system's own cryptography: libcrypto,
// opened on first use (crypto_lazy_posix.cpp), or BCrypt on Windows. When
// the system cannot give them, each operation fails as a whole.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace velm::core {

// An incremental SHA-512, for bytes that arrive in pieces.
class Sha512 {
 public:
  static Result<Sha512> New();
  void Update(const void* data, std::size_t size);
  // The 64-byte digest of everything fed so far; ends the computation.
  std::string Finish();

 private:
  struct Context;  // each system's own
  struct ContextDeleter {
    void operator()(Context* context) const;
  };
  explicit Sha512(std::unique_ptr<Context, ContextDeleter> context) : context_(std::move(context)) {}
  std::unique_ptr<Context, ContextDeleter> context_;
};

// The 16-byte MD5 and the 32-byte SHA-256 digest of `bytes`.
Result<std::string> Md5(std::string_view bytes);
Result<std::string> Sha256(std::string_view bytes);

// Fills `buffer` from the system's random generator.
Status RandomBytes(std::span<std::uint8_t> buffer);

}  // namespace velm::core

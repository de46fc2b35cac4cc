/*
 * Computes digests and random bytes with libcrypto. Md5 and Sha256 hash a whole buffer at once
 * through DigestOf, while a Sha512 carries its context from New through its Update calls to one
 * Finish. Digests come back as raw bytes in a std::string, not as hex text.
 */
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "core/digest.hpp"

namespace velm::core {
namespace {

Result<std::string> DigestOf(std::string_view bytes, const EVP_MD* algorithm, std::string_view name) {
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                 algorithm, nullptr) != 1) {
    return Fail(fmt::format("could not compute a {} digest", name));
  }
  // The buffer starts at the longest size any digest needs and is cut to what was written: 16
  // bytes for MD5, 32 for SHA-256.
  digest.resize(length);
  return digest;
}

}  // namespace

struct Sha512::Context {
  explicit Context(EVP_MD_CTX* started) : digest(started) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() { EVP_MD_CTX_free(digest); }

  EVP_MD_CTX* const digest;
};

void Sha512::ContextDeleter::operator()(Context* context) const {
  delete context;
}

Result<Sha512> Sha512::New() {
  std::unique_ptr<Context, ContextDeleter> context(new Context(EVP_MD_CTX_new()));
  // The null test must come first, as initialising needs a context; on failure the unique_ptr
  // still cleans up, since EVP_MD_CTX_free accepts null.
  if (context->digest == nullptr || EVP_DigestInit_ex(context->digest, EVP_sha512(), nullptr) != 1) {
    return Fail("could not start a SHA-512 digest");
  }
  return Sha512(std::move(context));
}

void Sha512::Update(const void* data, std::size_t size) {
  EVP_DigestUpdate(context_->digest, data, size);
}

std::string Sha512::Finish() {
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->digest, reinterpret_cast<unsigned char*>(digest.data()), &length);
  digest.resize(length);
  return digest;
}

Result<std::string> Md5(std::string_view bytes) {
  return DigestOf(bytes, EVP_md5(), "MD5");
}

Result<std::string> Sha256(std::string_view bytes) {
  return DigestOf(bytes, EVP_sha256(), "SHA-256");
}

Status RandomBytes(std::span<std::uint8_t> buffer) {
  // RAND_bytes counts in int, so a larger buffer is refused before the cast could change its size.
  if (buffer.size() > INT_MAX || RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    return Fail("could not read random bytes");
  }
  return {};
}

}  // namespace velm::core

// libcrypto, opened on first use instead of at start-up. Linked in, its
// tables of pointers cost most of the relocations the loader makes before
// main on every run, --version and shell completion included, while only
// downloads, Base64 and the usage identifiers need it. Each function velm
// calls forwards to the real one (platform::LazyLibrary); when the library
// cannot be loaded, each fails as OpenSSL reports failure.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/lazy_library.hpp"

namespace {

velm::platform::LazyLibrary& Crypto() {
  static auto* const library = new velm::platform::LazyLibrary({"libcrypto.so.3"});  // never unloaded
  return *library;
}

}  // namespace

VELM_LAZY_FUNCTION(Crypto(), nullptr, const EVP_MD*, EVP_md5, (), ())
VELM_LAZY_FUNCTION(Crypto(), nullptr, const EVP_MD*, EVP_sha256, (), ())
VELM_LAZY_FUNCTION(Crypto(), nullptr, const EVP_MD*, EVP_sha512, (), ())
VELM_LAZY_FUNCTION(Crypto(), nullptr, EVP_MD_CTX*, EVP_MD_CTX_new, (), ())
VELM_LAZY_FUNCTION(Crypto(), , void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
VELM_LAZY_FUNCTION(Crypto(), 0, int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl),
                   (ctx, type, impl))
VELM_LAZY_FUNCTION(Crypto(), 0, int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* data, size_t count),
                   (ctx, data, count))
VELM_LAZY_FUNCTION(Crypto(), 0, int, EVP_DigestFinal_ex,
                   (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* size), (ctx, md, size))
VELM_LAZY_FUNCTION(Crypto(), 0, int, EVP_Digest,
                   (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                    ENGINE* impl),
                   (data, count, md, size, type, impl))
VELM_LAZY_FUNCTION(Crypto(), 0, int, EVP_EncodeBlock,
                   (unsigned char* to, const unsigned char* from, int length), (to, from, length))
VELM_LAZY_FUNCTION(Crypto(), -1, int, EVP_DecodeBlock,
                   (unsigned char* to, const unsigned char* from, int length), (to, from, length))
VELM_LAZY_FUNCTION(Crypto(), 0, int, RAND_bytes, (unsigned char* buffer, int count), (buffer, count))

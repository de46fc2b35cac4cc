/*
 * Makes a throwaway certificate authority with OpenSSL, has it sign a server certificate for the
 * loopback address, and writes the results as PEM files. Each certificate goes through the same
 * order: key, unsigned certificate, extensions, then signature, because the signature covers what
 * was set before it. The authority has to be finished first, since the server certificate takes
 * its issuer name, key identifier and signature from it. A failing step ends the work and comes
 * back as an error result.
 */
#include "test_ca.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

namespace velm::testing {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
// unique_ptr skips its deleter for null, so a failed fopen never reaches fclose. Closing also
// flushes what the PEM writers left in the stream's buffer.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;
using File = std::unique_ptr<FILE, FileCloser>;

// Takes the earliest entry off this thread's OpenSSL error queue, so it belongs right after the
// call that failed.
Error OpenSslError(const std::string& what) {
  char detail[256] = {};
  ERR_error_string_n(ERR_get_error(), detail, sizeof(detail));
  return Error(what + ": " + detail);
}

Result<Key> NewKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) {
    return Fail(OpenSslError("generating a key"));
  }
  return key;
}

// `value` is in OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical. The context carries both certificates because some values are computed from them:
// "hash" from the subject's public key, "keyid:always" from the issuer's key identifier.
Status AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) {
    return Fail(OpenSslError(std::string("making extension ") + value));
  }
  // X509_add_ext stores a copy, so the extension made here is freed whether or not adding it
  // worked.
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  if (added != 1) {
    return Fail(OpenSslError(std::string("adding extension ") + value));
  }
  return {};
}

struct Subject {
  const char* commonName;
  long serial;
};

// A one-day certificate for `key`'s public half, named `subject`, without
// extensions or signature yet.
Result<Certificate> NewUnsignedCertificate(EVP_PKEY* key, const Subject& subject) {
  Certificate certificate(X509_new());
  if (!certificate) {
    return Fail(OpenSslError("creating a certificate"));
  }
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), subject.serial);
  // Starting an hour back tolerates a small clock difference. With the end 86400 seconds ahead,
  // the window is 25 hours.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(subject.commonName), -1, -1, 0);
  return certificate;
}

// Must come last: changing the certificate afterwards would invalidate the signature. X509_sign
// returns the signature's size, so zero means failure.
Status Sign(X509* certificate, X509* issuer, EVP_PKEY* issuerKey) {
  X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
  if (X509_sign(certificate, issuerKey, EVP_sha256()) == 0) {
    return Fail(OpenSslError("signing a certificate"));
  }
  return {};
}

Status AddExtensions(X509* certificate, X509* issuer,
                     std::initializer_list<std::pair<int, const char*>> list) {
  for (const auto& [nid, value] : list) {
    if (Status added = AddExtension(certificate, issuer, nid, value); !added) {
      return added;
    }
  }
  return {};
}

Result<File> OpenForWriting(const std::filesystem::path& path) {
  File file(std::fopen(path.c_str(), "w"));
  if (!file) {
    return Fail(Error::FromErrno("opening " + path.string(), errno));
  }
  return file;
}

Status WriteCertificate(const std::filesystem::path& path, X509* certificate) {
  Result<File> file = OpenForWriting(path);
  if (!file) {
    return Fail(file.error());
  }
  if (PEM_write_X509(file->get(), certificate) != 1) {
    return Fail(OpenSslError("writing " + path.string()));
  }
  return {};
}

Status WriteKey(const std::filesystem::path& path, EVP_PKEY* key) {
  Result<File> file = OpenForWriting(path);
  if (!file) {
    return Fail(file.error());
  }
  // Without a cipher or passphrase callback the key is written in the clear, so a server can load
  // it without a prompt.
  if (PEM_write_PrivateKey(file->get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Fail(OpenSslError("writing " + path.string()));
  }
  return {};
}

// A private key with the certificate for its public half. The server's identity uses this type
// too, not just the CA.
struct Authority {
  Key key;
  Certificate certificate;
};

Result<Authority> NewAuthority() {
  Result<Key> key = NewKey();
  if (!key) {
    return Fail(key.error());
  }
  Result<Certificate> certificate = NewUnsignedCertificate(key->get(), {"velm test CA", 1});
  if (!certificate) {
    return Fail(certificate.error());
  }
  X509* raw = certificate->get();
  // The certificate is passed as its own issuer, as a self-signed root needs. Its key identifier
  // must be set here for the server certificate to refer to it.
  if (Status done = AddExtensions(raw, raw,
                                  {{NID_basic_constraints, "critical,CA:TRUE"},
                                   {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                   {NID_subject_key_identifier, "hash"}});
      !done) {
    return Fail(done.error());
  }
  X509_set_issuer_name(raw, X509_get_subject_name(raw));
  if (Status signed_ = Sign(raw, raw, key->get()); !signed_) {
    return Fail(signed_.error());
  }
  return Authority{std::move(*key), std::move(*certificate)};
}

Result<Authority> NewLoopbackServerIdentity(const Authority& ca) {
  Result<Key> key = NewKey();
  if (!key) {
    return Fail(key.error());
  }
  Result<Certificate> certificate = NewUnsignedCertificate(key->get(), {"127.0.0.1", 2});
  if (!certificate) {
    return Fail(certificate.error());
  }
  X509* raw = certificate->get();
  // Clients that connect to an IP address match it against the subjectAltName's IP entry, so the
  // common name alone would not do.
  if (Status done = AddExtensions(raw, ca.certificate.get(),
                                  {{NID_basic_constraints, "critical,CA:FALSE"},
                                   {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                                   {NID_ext_key_usage, "serverAuth"},
                                   {NID_subject_alt_name, "IP:127.0.0.1"},
                                   {NID_authority_key_identifier, "keyid:always"}});
      !done) {
    return Fail(done.error());
  }
  if (Status signed_ = Sign(raw, ca.certificate.get(), ca.key.get()); !signed_) {
    return Fail(signed_.error());
  }
  return Authority{std::move(*key), std::move(*certificate)};
}

}  // namespace

// `folder` must already exist, since fopen creates no parents. The CA's private key is not written
// and is freed on return, so no further certificates can be signed by this CA.
Result<TestCertificates> CreateTestCertificates(const std::filesystem::path& folder) {
  Result<Authority> ca = NewAuthority();
  if (!ca) {
    return Fail(ca.error());
  }
  Result<Authority> server = NewLoopbackServerIdentity(*ca);
  if (!server) {
    return Fail(server.error());
  }
  TestCertificates files{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
  // The braces run all three writes before the loop checks the first result; the earliest failure
  // in this order is the one returned.
  for (Status written : {WriteCertificate(files.caCertificate, ca->certificate.get()),
                         WriteCertificate(files.serverCertificate, server->certificate.get()),
                         WriteKey(files.serverKey, server->key.get())}) {
    if (!written) {
      return Fail(written.error());
    }
  }
  return files;
}

}  // namespace velm::testing

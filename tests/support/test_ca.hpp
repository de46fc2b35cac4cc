#pragma once
// A certificate authority made at run time, so HTTPS tests run against a
// loopback server without any key material checked into the repository.
#include <filesystem>

#include "platform/error.hpp"

namespace velm::testing {

struct TestCertificates {
  std::filesystem::path caCertificate;      // PEM, the trust anchor for clients
  std::filesystem::path serverCertificate;  // PEM, for 127.0.0.1 (IP subjectAltName), signed by the CA
  std::filesystem::path serverKey;          // PEM, unencrypted
};

// Writes a fresh CA and a server certificate for 127.0.0.1 into `folder`.
Result<TestCertificates> CreateTestCertificates(const std::filesystem::path& folder);

}  // namespace velm::testing

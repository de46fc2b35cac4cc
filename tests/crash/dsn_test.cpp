#include "crash/dsn.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash/crash.hpp"

namespace velm::crash {
namespace {

struct ValidDsnCase {
  std::string dsn;
  std::string publicKey;
  std::string port;
  std::string projectId;
  std::string envelopeUrl;
};

TEST(DsnTest, ValidDsnsGiveTheirPartsAndEnvelopeAddress) {
  const std::vector<ValidDsnCase> cases = {
      {"https://abc123@o1.ingest.example.com/7", "abc123", "", "7",
       "https://o1.ingest.example.com/api/7/envelope/"},
      {"http://publickey@127.0.0.1:9000/42", "publickey", "9000", "42",
       "http://127.0.0.1:9000/api/42/envelope/"},
      {"https://key@example.com/sentry/relay/13", "key", "", "13",
       "https://example.com/sentry/relay/api/13/envelope/"},
      // Old DSNs still carry a secret key; the envelope protocol ignores it.
      {"https://key:secret@example.com:8443/5", "key", "8443", "5",
       "https://example.com:8443/api/5/envelope/"},
      {"http://key@[::1]:9000/3", "key", "9000", "3", "http://[::1]:9000/api/3/envelope/"},
      {"HTTPS://key@[fe80::1]/8", "key", "", "8", "https://[fe80::1]/api/8/envelope/"},
      {"https://key@example.com/4?tag=a/b#c", "key", "", "4", "https://example.com/api/4/envelope/"},
  };
  for (const ValidDsnCase& expected : cases) {
    SCOPED_TRACE(expected.dsn);
    const Result<Dsn> dsn = ParseDsn(expected.dsn);
    ASSERT_TRUE(dsn.has_value()) << dsn.error().Text();
    EXPECT_EQ(dsn->text, expected.dsn);
    EXPECT_EQ(dsn->publicKey, expected.publicKey);
    EXPECT_EQ(dsn->port, expected.port);
    EXPECT_EQ(dsn->projectId, expected.projectId);
    EXPECT_EQ(dsn->EnvelopeUrl(), expected.envelopeUrl);
  }
}

TEST(DsnTest, MalformedDsnsAreRejected) {
  const std::vector<std::string> cases = {
      "not a url",
      "ftp://key@example.com/1",     // not a web scheme
      "https://example.com/1",       // no public key
      "https://key@example.com",     // no project
      "https://key@example.com/1/",  // no project after the prefix
      "https://key@/1",              // no host
      "https://key@example.com:99999/1",
      "https://key@example.com:/1",  // a colon without a port
      "https://key@example.com:8a/1",
      "https://key@[zz::1]/1",  // not an IPv6 address
      "https://key@[::1/1",
      "https://key@a@example.com/1",  // two at signs
      "https://key@exa[mple.com/1",
      "1https://key@example.com/1",  // a scheme starts with a letter
      "https//key@example.com/1",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const Result<Dsn> dsn = ParseDsn(text);
    ASSERT_FALSE(dsn.has_value());
    EXPECT_NE(dsn.error().Text().find(text), std::string::npos) << dsn.error().Text();
  }
}

TEST(InitTest, EmptyDsnTurnsReportsOffWithoutErrorAndBadDsnIsAnError) {
  EXPECT_TRUE(Init(Options{.dsn = "", .release = "v1.0.0"}).has_value());
  EXPECT_FALSE(Init(Options{.dsn = "https://example.com/1", .release = "v1.0.0"}).has_value());
  EXPECT_TRUE(Init(Options{}).has_value());
}

}  // namespace
}  // namespace velm::crash

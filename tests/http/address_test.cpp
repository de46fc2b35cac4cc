// Which texts are addresses velm may fetch a file from.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/curl.hpp"

namespace velm::http {
namespace {

using namespace std::string_literals;

// An accepted address yields nullopt, as the function returns the reason for a refusal. Port,
// query and fragment are allowed, and the scheme is matched without regard to case.
TEST(HttpAddress, HttpAndHttpsUrlsWithAHostAreAddresses) {
  for (const std::string address :
       {"https://registry.test/@vantile/template-electron/-/a-1.0.0.tgz",
        "http://127.0.0.1:8080/caches/x.tar.gz?token=1#part", "HTTPS://Registry.Test/x"}) {
    EXPECT_EQ(WhyNotHttpAddress(address), std::nullopt) << address;
  }
}

TEST(HttpAddress, EverythingElseIsRefusedWithItsReason) {
  const std::string controlOrSpace = "it holds a control character or a space";
  // The s suffix keeps the bytes after a NUL, where a plain literal would end at it. Characters
  // are checked before the address is parsed, so "not a url" is refused for its spaces and only
  // "not-a-url" for its form.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://registry.test/a.tgz\0/.."s, controlOrSpace},
      {"https://registry.test/\0"s, controlOrSpace},
      {"https://registry.test/a b.tgz", controlOrSpace},
      {"https://registry.test/a.tgz\n", controlOrSpace},
      {"https://registry.test/\ta.tgz", controlOrSpace},
      {"https://registry.test/a\x7f.tgz", controlOrSpace},
      {"not a url", controlOrSpace},
      {"not-a-url", "it is not a URL"},
      {"", "it is not a URL"},
      {"https://", "it is not a URL"},
      {"ftp://x/y", "it is not an http or https address"},
      {"file:///etc/passwd", "it is not an http or https address"},
  };
  for (const auto& [text, why] : cases) {
    // PrintToString escapes NUL and line breaks, so a failing case can be told apart in the
    // output.
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(WhyNotHttpAddress(text), why);
  }
}

}  // namespace
}  // namespace velm::http

#pragma once
// What velm sends to the Vorn service, its account and usage service, and how
// it reads the replies: GraphQL over HTTPS, one POST per operation.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace velm::net::vorn {

// One GraphQL operation. Header names are written in lower case; they are
// sent with the first letter of each hyphen-separated word capitalised.
struct Operation {
  std::string query;
  nlohmann::json variables;  // an object, or null when there are none
  std::vector<std::pair<std::string, std::string>> headers;
  // The members of the reply's "data" the operation reads, as text. The
  // upload's members are named by its own aliases: it reads the raw "data".
  std::vector<std::string> reads{};
};

// The members of a reply's "data" that the operation reads, each as text. A
// member whose value is null is left out.
using Data = std::map<std::string, std::string>;

inline constexpr std::string_view kLatestVelmQuery =
    "\nquery latestVelm($channel:String) {\n\tlatestVelm(channel: $channel)\n}\n";

// The base address of the Vorn service: the `vorn` setting written out again
// as a URL, or the production address when the setting is not a URL.
std::string GetVornURL();
// The GraphQL endpoint below GetVornURL().
std::string GetVornURLGraphQL();

// "vtl-context" -> "Vtl-Context".
std::string CanonicalHeaderName(std::string_view name);

// The operations velm knows. `token` is the stored token alone, no scheme
// word; empty when none is stored.
Operation LoginOperation(const std::string& email, const std::string& password);
Operation TokenExchangeOperation(const std::string& token);
Operation LatestVelmOperation(const std::string& token);
Operation SessionUploadOperation(std::string mutation, const std::string& token);

// The cause of an error the service reported in its reply's "errors". Such an
// error's text is "graphql: " and the first entry's message, and its stub is
// the message itself: the catalogue's stub when the service used one.
extern const Error ReplyError;

// Posts `operation` to `endpoint`. The reply is read as JSON whatever its HTTP
// status: a body that is not a JSON object, or a member the operation reads
// that is not text, fails with a text beginning "decoding response"; members
// it does not read are ignored; an "errors" entry fails with a ReplyError.
Result<Data> Send(const std::string& endpoint, const Operation& operation);
// The same to the configured endpoint (GetVornURLGraphQL).
Result<Data> Send(const Operation& operation);

// Posts `operation` like Send, and gives the reply's "data" as it came: an
// object, or null when the reply has none.
Result<nlohmann::json> SendForRawData(const std::string& endpoint, const Operation& operation);
Result<nlohmann::json> SendForRawData(const Operation& operation);

// The stored token for the "authorization" header; empty when none.
std::string StoredToken();

// The member `name` of `data`, when present and not empty.
std::optional<std::string> Member(const Data& data, const std::string& name);

}  // namespace velm::net::vorn

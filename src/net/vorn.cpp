/*
 * Sends GraphQL operations to the Vorn service and reduces its replies to text members or an
 * Error. The operation builders only fill in data. Send passes an operation to SendForRawData,
 * which posts it, parses the reply and rejects reported errors; Send then picks out the members
 * listed in the operation's reads. The overloads without an endpoint look up the configured
 * address again on each call.
 */
#include "net/vorn.hpp"

#include <fmt/format.h>

#include <cctype>

#include "config/store.hpp"
#include "core/app.hpp"
#include "core/logger.hpp"
#include "core/settings.hpp"
#include "http/curl.hpp"
#include "http/http.hpp"
#include "net/request.hpp"
#include "text/printable.hpp"

namespace velm::net::vorn {

const Error ReplyError("the Vorn service reported an error");

namespace {

constexpr const char* kJsonContentType = "application/json; charset=utf-8";
constexpr const char* kIssueQuery = "{issue}";

Error DecodingError(const std::string& reason) {
  return Error("decoding response: " + reason);
}

http::Request BuildHttpRequest(const std::string& endpoint, const Operation& operation) {
  // Every operation carries credentials or the token: no redirect takes them
  // to another origin.
  http::Request request = ServiceRequest("POST", endpoint, http::Redirects::SameOrigin);
  // Set before the operation's own headers, which are appended and replace nothing: an operation
  // that named "accept" would add a second entry.
  request.headers = {{"Content-Type", kJsonContentType}, {"Accept", kJsonContentType}};
  // Null variables are sent as "variables":null, not left out.
  request.body = nlohmann::json{{"query", operation.query}, {"variables", operation.variables}}.dump();
  // The developer's proxy settings apply to the account service as to any
  // other HTTPS service they reach.
  request.useEnvironmentProxy = true;
  for (const auto& [name, value] : operation.headers) {
    request.headers.emplace_back(CanonicalHeaderName(name), value);
  }
  return request;
}

// Only the first entry is reported. If it has no text message the reply still fails, with an empty
// stub and the text "graphql: ".
std::optional<Error> ReportedError(const nlohmann::json& reply) {
  const auto errors = reply.find("errors");
  if (errors == reply.end() || !errors->is_array() || errors->empty()) {
    return std::nullopt;
  }
  const nlohmann::json& first = errors->front();
  const auto message = first.is_object() ? first.find("message") : first.end();
  const bool hasText = first.is_object() && message != first.end() && message->is_string();
  // The message reaches the terminal: a server must not drive it.
  std::string stub = hasText ? text::Printable(message->get<std::string>()) : std::string();
  // Must be built before the return statement moves stub away.
  std::string text = "graphql: " + stub;
  return Error::WithMessage(std::move(stub), std::move(text), ReplyError);
}

// The "data" of `reply`: an object, or null when it has none.
Result<nlohmann::json> DataOf(const nlohmann::json& reply) {
  const auto members = reply.find("data");
  if (members == reply.end() || members->is_null()) {
    return nlohmann::json();
  }
  if (!members->is_object()) {
    return Fail(DecodingError("\"data\" is not an object"));
  }
  return *members;
}

Result<Data> ReadData(const nlohmann::json& members, const std::vector<std::string>& reads) {
  Data data;
  if (members.is_null()) {
    return data;
  }
  // Absent and null members are skipped, so a caller cannot count on finding every name it asked
  // for. A number or an object under one of the names fails the whole reply.
  for (const std::string& name : reads) {
    const auto value = members.find(name);
    if (value == members.end() || value->is_null()) {
      continue;
    }
    if (!value->is_string()) {
      return Fail(DecodingError(fmt::format("\"data\" member \"{}\" is not text", name)));
    }
    data.emplace(name, value->get<std::string>());
  }
  return data;
}

// libcurl writes an empty path as "/". The user's address without a path must
// stay without one, since "/graphql" is appended to it.
bool HasEmptyPath(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) {
    return false;
  }
  const std::size_t authorityEnd = url.find_first_of("/?#", scheme + 3);
  return authorityEnd == std::string_view::npos || url[authorityEnd] != '/';
}

void DropRootSlash(std::string& url) {
  const std::size_t slash = url.find_first_of("/?#", url.find("://") + 3);
  if (slash != std::string::npos && url[slash] == '/') {
    url.erase(slash, 1);
  }
}

std::optional<std::string> RewriteUrl(const std::string& text) {
  std::optional<std::string> rewritten = http::CanonicalUrl(text);
  // The test looks at the user's text, because the rewritten one already has its slash. A root
  // slash the user wrote is kept.
  if (rewritten && HasEmptyPath(text)) {
    DropRootSlash(*rewritten);
  }
  return rewritten;
}

}  // namespace

std::string GetVornURL() {
  const std::optional<std::string> configured = core::App::Current().Config().Lookup(config::kVorn);
  if (!configured) {
    return core::settings::ProductionVorn();
  }
  if (std::optional<std::string> url = RewriteUrl(*configured)) {
    return *url;
  }
  core::Logger::Println("The provided vorn URL is invalid, using the default.");
  return core::settings::ProductionVorn();
}

std::string GetVornURLGraphQL() {
  return GetVornURL() + "/graphql";
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string canonical(name);
  bool wordStart = true;
  for (char& letter : canonical) {
    // toupper and tolower are undefined for negative values other than EOF, which a plain char can
    // hold.
    const auto byte = static_cast<unsigned char>(letter);
    letter = static_cast<char>(wordStart ? std::toupper(byte) : std::tolower(byte));
    wordStart = letter == '-';
  }
  return canonical;
}

Operation LoginOperation(const std::string& email, const std::string& password) {
  // The credentials travel as headers, not as variables, so they stay out of the JSON body.
  return {.query = kIssueQuery,
          .variables = nullptr,
          .headers = {{"email", email}, {"password", password}, {"vtl-context", "velm-login"}},
          .reads = {"issue"}};
}

Operation TokenExchangeOperation(const std::string& token) {
  // The query and the member read are the same as for the login; only the headers differ, with the
  // token in place of email and password.
  return {
      .query = kIssueQuery, .variables = nullptr, .headers = {{"authorization", token}}, .reads = {"issue"}};
}

Operation LatestVelmOperation(const std::string& token) {
  return {.query = std::string(kLatestVelmQuery),
          .variables = {{"channel", "latest"}},
          .headers = {{"authorization", token}},
          .reads = {"latestVelm"}};
}

Operation SessionUploadOperation(std::string mutation, const std::string& token) {
  // With reads empty, Send would return an empty Data even on success, so the upload's results
  // have to be fetched with SendForRawData.
  return {
      .query = std::move(mutation), .variables = nullptr, .headers = {{"authorization", token}}, .reads = {}};
}

Result<nlohmann::json> SendForRawData(const std::string& endpoint, const Operation& operation) {
  Result<http::Response> response = http::Send(BuildHttpRequest(endpoint, operation));
  if (!response) {
    return Fail(response.error());
  }
  const nlohmann::json reply = nlohmann::json::parse(response->body, nullptr, /*allow_exceptions=*/false);
  if (reply.is_discarded()) {
    return Fail(DecodingError(fmt::format("the reply (HTTP status {}) is not JSON", response->status)));
  }
  if (!reply.is_object()) {
    return Fail(DecodingError("the reply is not a JSON object"));
  }
  // Errors are checked before "data", so a reply holding both fails and its partial data is
  // dropped. The HTTP status decides nothing here: a 500 with a proper JSON object is read like a
  // 200.
  if (std::optional<Error> failure = ReportedError(reply)) {
    return Fail(*failure);
  }
  return DataOf(reply);
}

Result<nlohmann::json> SendForRawData(const Operation& operation) {
  return SendForRawData(GetVornURLGraphQL(), operation);
}

Result<Data> Send(const std::string& endpoint, const Operation& operation) {
  Result<nlohmann::json> members = SendForRawData(endpoint, operation);
  if (!members) {
    return Fail(members.error());
  }
  return ReadData(*members, operation.reads);
}

Result<Data> Send(const Operation& operation) {
  return Send(GetVornURLGraphQL(), operation);
}

std::string StoredToken() {
  return core::App::Current().Config().GetString(config::kToken);
}

std::optional<std::string> Member(const Data& data, const std::string& name) {
  const auto found = data.find(name);
  // An empty text counts as absent, so {"issue": ""} gives nullopt just as a reply without the
  // member does.
  if (found == data.end() || found->second.empty()) {
    return std::nullopt;
  }
  return found->second;
}

}  // namespace velm::net::vorn

#include "net/vorn.hpp"

#include <fmt/format.h>

#include <cctype>

#include "cli/config.hpp"
#include "net/auth.hpp"
#include "net/http.hpp"

namespace velm::net::vorn {
namespace {

constexpr const char* kJsonContentType = "application/json; charset=utf-8";
constexpr const char* kIssueQuery = "{issue}";

Error DecodingError(const std::string& reason) {
  return Error("decoding response: " + reason);
}

HttpRequest BuildHttpRequest(const std::string& endpoint, const Operation& operation) {
  HttpRequest request{
      .method = "POST",
      .url = endpoint,
      .headers = {{"Content-Type", kJsonContentType}, {"Accept", kJsonContentType}},
      .body = nlohmann::json{{"query", operation.query}, {"variables", operation.variables}}.dump(),
      // The developer's proxy settings apply to the account service as to any
      // other HTTPS service they reach.
      .useEnvironmentProxy = true,
  };
  for (const auto& [name, value] : operation.headers) {
    request.headers.emplace_back(CanonicalHeaderName(name), value);
  }
  return request;
}

std::optional<Error> ReplyError(const nlohmann::json& reply) {
  const auto errors = reply.find("errors");
  if (errors == reply.end() || !errors->is_array() || errors->empty()) {
    return std::nullopt;
  }
  const nlohmann::json& first = errors->front();
  const auto message = first.is_object() ? first.find("message") : first.end();
  const bool hasText = first.is_object() && message != first.end() && message->is_string();
  return Error("graphql: " + (hasText ? message->get<std::string>() : std::string()));
}

Result<Data> ReadData(const nlohmann::json& reply) {
  Data data;
  const auto members = reply.find("data");
  if (members == reply.end() || members->is_null()) {
    return data;
  }
  if (!members->is_object()) {
    return Fail(DecodingError("\"data\" is not an object"));
  }
  for (const auto& [name, value] : members->items()) {
    if (value.is_null()) {
      continue;
    }
    if (!value.is_string()) {
      return Fail(DecodingError(fmt::format("\"data\" member \"{}\" is not text", name)));
    }
    data.emplace(name, value.get<std::string>());
  }
  return data;
}

}  // namespace

std::string CanonicalHeaderName(std::string_view name) {
  std::string canonical(name);
  bool wordStart = true;
  for (char& letter : canonical) {
    const auto byte = static_cast<unsigned char>(letter);
    letter = static_cast<char>(wordStart ? std::toupper(byte) : std::tolower(byte));
    wordStart = letter == '-';
  }
  return canonical;
}

Operation LoginOperation(const std::string& email, const std::string& password) {
  return {.query = kIssueQuery,
          .variables = nullptr,
          .headers = {{"email", email}, {"password", password}, {"vtl-context", "velm-login"}}};
}

Operation TokenExchangeOperation(const std::string& token) {
  return {.query = kIssueQuery, .variables = nullptr, .headers = {{"authorization", token}}};
}

Operation LatestVelmOperation(const std::string& token) {
  return {.query = std::string(kLatestVelmQuery),
          .variables = {{"channel", "latest"}},
          .headers = {{"authorization", token}}};
}

Operation SessionUploadOperation(std::string mutation, const std::string& token) {
  return {.query = std::move(mutation), .variables = nullptr, .headers = {{"authorization", token}}};
}

Result<Data> Send(const std::string& endpoint, const Operation& operation) {
  Result<HttpResponse> response = net::Send(BuildHttpRequest(endpoint, operation));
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
  if (std::optional<Error> failure = ReplyError(reply)) {
    return Fail(*failure);
  }
  return ReadData(reply);
}

Result<Data> Send(const Operation& operation) {
  return Send(GetVornURLGraphQL(), operation);
}

std::string StoredToken() {
  return config::Global().GetString(config::kToken);
}

std::optional<std::string> Member(const Data& data, const std::string& name) {
  const auto found = data.find(name);
  if (found == data.end() || found->second.empty()) {
    return std::nullopt;
  }
  return found->second;
}

}  // namespace velm::net::vorn

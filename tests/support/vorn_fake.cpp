/*
 * Runs an HTTP server that imitates the Vorn GraphQL service and remembers what it was asked. A
 * request is classified by its query text and headers, recorded, kept waiting while its operation
 * is held, and then answered with a canned reply if one is set or a computed one otherwise. Tests
 * change the accounts, answers and holds from their own thread while handlers run on the server's,
 * so one mutex guards that state and a condition variable wakes the held handlers.
 */
#include "vorn_fake.hpp"

#include <httplib.h>
#include <strings.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "jwt_maker.hpp"

namespace velm::testing {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// HTTP header names are case-insensitive, so the fake's own decisions use this lookup, while
// VornRequest::Header lets a test check the exact spelling. The first match wins.
std::optional<std::string> HeaderAnyCase(const VornRequest& request, std::string_view name) {
  for (const auto& [sent, value] : request.headers) {
    if (SameName(sent, name)) {
      return value;
    }
  }
  return std::nullopt;
}

// The checks come before the lookup because indexing a const JSON object by a missing key is not
// allowed; a body that is not JSON fails is_object and ends as Unknown. Login and token exchange
// send the same query "{issue}", so the presence of a "vtl-context" header tells them apart.
VornOperation Classify(const VornRequest& request) {
  const nlohmann::json body = request.Json();
  if (!body.is_object() || !body.contains("query") || !body["query"].is_string()) {
    return VornOperation::Unknown;
  }
  const auto& query = body["query"].get_ref<const std::string&>();
  if (query.starts_with("mutation")) {
    return VornOperation::SessionUpload;
  }
  if (query.find("latestVelm") != std::string::npos) {
    return VornOperation::LatestVelm;
  }
  if (query == "{issue}") {
    return HeaderAnyCase(request, "vtl-context") ? VornOperation::Login : VornOperation::TokenExchange;
  }
  return VornOperation::Unknown;
}

nlohmann::json Errors(const std::vector<std::string>& messages) {
  nlohmann::json entries = nlohmann::json::array();
  for (const std::string& message : messages) {
    entries.push_back({{"message", message}, {"path", nlohmann::json::array()}});
  }
  return {{"errors", entries}, {"data", nullptr}};
}

// The aliases of an upload mutation: "session12: uploadSession(...)" lines.
std::vector<std::string> UploadAliases(const std::string& mutation) {
  constexpr std::string_view kCall = ": uploadSession(";
  std::vector<std::string> aliases;
  std::size_t lineStart = 0;
  while (lineStart < mutation.size()) {
    std::size_t lineEnd = mutation.find('\n', lineStart);
    lineEnd = lineEnd == std::string::npos ? mutation.size() : lineEnd;
    const std::string_view line(mutation.data() + lineStart, lineEnd - lineStart);
    // Takes at most one alias per line: "  session12: uploadSession(" has the call at 11, and
    // dropping the two leading blanks leaves "session12".
    if (const std::size_t call = line.find(kCall); call != std::string_view::npos) {
      std::string_view alias = line.substr(0, call);
      // With nothing but blanks before the call, find_first_not_of gives npos; min turns that into
      // the full length, so the alias becomes empty instead of the prefix running past the end.
      alias.remove_prefix(std::min(alias.find_first_not_of(" \t"), alias.size()));
      aliases.emplace_back(alias);
    }
    lineStart = lineEnd + 1;
  }
  return aliases;
}

}  // namespace

std::optional<std::string> VornRequest::Header(const std::string& name) const {
  for (const auto& [sent, value] : headers) {
    if (sent == name) {
      return value;
    }
  }
  return std::nullopt;
}

nlohmann::json VornRequest::Json() const {
  return nlohmann::json::parse(body, nullptr, false);
}

VornFake::VornFake(std::string prefix)
    : prefix_(std::move(prefix)), server_(std::make_unique<httplib::Server>()) {
  // Both routes match any path, so requests to a wrong address or with GET are recorded too before
  // Handle answers them with 404.
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, response);
  };
  server_->Post(R"(.*)", handler);
  server_->Get(R"(.*)", handler);
  port_ = thread_.Start(*server_, "the Vorn fake");
}

// Holds are lifted before the server is stopped, so that handlers waiting in Handle can finish.
// Stopping belongs in this body because the mutex, condition variable and maps are destroyed
// before thread_ and server_.
VornFake::~VornFake() {
  {
    std::lock_guard lock(mutex_);
    held_.clear();
  }
  released_.notify_all();
  thread_.Stop();
}

std::string VornFake::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + prefix_;
}

void VornFake::AddAccount(const std::string& email, const std::string& password) {
  std::lock_guard lock(mutex_);
  accounts_[email] = password;
}

void VornFake::IssueTokensExpiringIn(std::chrono::seconds lifetime) {
  std::lock_guard lock(mutex_);
  lifetime_ = lifetime;
}

void VornFake::SetLatestVelm(std::string version) {
  std::lock_guard lock(mutex_);
  latestVelm_ = std::move(version);
}

void VornFake::SetSessionAnswer(const std::string& alias, std::string answer) {
  std::lock_guard lock(mutex_);
  sessionAnswers_[alias] = std::move(answer);
}

// GraphQL reports errors in the body, hence status 200. No lock is taken here: AnswerRaw takes it,
// and the mutex is not recursive.
void VornFake::FailWith(VornOperation operation, std::vector<std::string> messages) {
  AnswerRaw(operation, 200, Errors(messages).dump());
}

void VornFake::AnswerRaw(VornOperation operation, int status, std::string body) {
  std::lock_guard lock(mutex_);
  canned_[operation] = Canned{.status = status, .body = std::move(body)};
}

void VornFake::Hold(VornOperation operation) {
  std::lock_guard lock(mutex_);
  held_.insert(operation);
}

void VornFake::Release(VornOperation operation) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(operation);
  }
  released_.notify_all();
}

std::vector<VornRequest> VornFake::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t VornFake::Count(VornOperation operation) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::ranges::count(requests_, operation, [](const VornRequest& request) { return request.operation; }));
}

std::vector<std::string> VornFake::IssuedTokens() const {
  std::lock_guard lock(mutex_);
  return issued_;
}

// Holds the mutex from recording to answering, apart from the wait, so the Answer methods and
// IssueToken use the shared state without locking it themselves.
void VornFake::Handle(const httplib::Request& request, httplib::Response& response) {
  VornRequest recorded;
  recorded.method = request.method;
  recorded.path = request.path;
  recorded.body = request.body;
  for (const auto& [name, value] : request.headers) {
    recorded.headers.emplace_back(name, value);
  }
  recorded.operation = Classify(recorded);

  std::unique_lock lock(mutex_);
  requests_.push_back(recorded);
  // Recording comes first, so a test can see through Count that a held request has arrived. The
  // wait gives up the mutex, which lets the test call Release; replies set in the meantime apply,
  // as they are looked up afterwards.
  released_.wait(lock, [this, &recorded] { return !held_.contains(recorded.operation); });
  // Checked before the canned replies, so a wrong method or path gets 404 even for an operation
  // with a set answer.
  if (request.method != "POST" || request.path != prefix_ + "/graphql") {
    response.status = 404;
    return;
  }
  if (const auto canned = canned_.find(recorded.operation); canned != canned_.end()) {
    response.status = canned->second.status;
    response.set_content(canned->second.body, "application/json");
    return;
  }
  response.set_content(Answer(recorded).dump(), "application/json");
}

nlohmann::json VornFake::Answer(const VornRequest& request) {
  switch (request.operation) {
    case VornOperation::Login:
      return AnswerLogin(request);
    case VornOperation::TokenExchange:
      return AnswerExchange(request);
    case VornOperation::LatestVelm:
      return {{"data", {{"latestVelm", latestVelm_}}}};
    case VornOperation::SessionUpload:
      return AnswerUpload(request);
    case VornOperation::Unknown:
      break;
  }
  return Errors({"unknown operation"});
}

nlohmann::json VornFake::AnswerLogin(const VornRequest& request) {
  const auto account = accounts_.find(HeaderAnyCase(request, "email").value_or(""));
  if (account == accounts_.end()) {
    return Errors({"user-not-exist"});
  }
  if (HeaderAnyCase(request, "password").value_or("") != account->second) {
    return Errors({"incorrect-password"});
  }
  return {{"data", {{"issue", IssueToken()}}}};
}

// Any non-empty authorization value is accepted; the token in it is not compared with the issued
// ones.
nlohmann::json VornFake::AnswerExchange(const VornRequest& request) {
  if (HeaderAnyCase(request, "authorization").value_or("").empty()) {
    return Errors({"not-authenticated"});
  }
  return {{"data", {{"issue", IssueToken()}}}};
}

// Answers under the aliases the mutation used, as GraphQL does: session12 set to "bad" and
// session13 left alone give {"session12":"bad","session13":"ok"}.
nlohmann::json VornFake::AnswerUpload(const VornRequest& request) const {
  nlohmann::json data = nlohmann::json::object();
  for (const std::string& alias : UploadAliases(request.Json().value("query", ""))) {
    const auto answer = sessionAnswers_.find(alias);
    data[alias] = answer == sessionAnswers_.end() ? "ok" : answer->second;
  }
  return {{"data", data}};
}

// The expiry is in whole Unix seconds, rounded down: issued at 1000.7 with a lifetime of 60
// seconds, it is 1060. The caller must hold the mutex, since issued_ both numbers the token and
// stores it.
std::string VornFake::IssueToken() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(now + lifetime_).count();
  // "jti" keeps tokens issued within the same second apart.
  std::string token = MakeJwt({{"userid", "user-1"}, {"exp", exp}, {"jti", issued_.size() + 1}});
  issued_.push_back(token);
  return token;
}

}  // namespace velm::testing

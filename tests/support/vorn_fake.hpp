#pragma once
// A Vorn service on 127.0.0.1 for tests: logs accounts in, exchanges tokens,
// reports the latest velm version and confirms uploaded sessions, all over
// GraphQL at "<prefix>/graphql". Every request is recorded as it arrived, and
// any operation can be made to answer with chosen errors or a raw body.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loopback_server.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace velm::testing {

enum class VornOperation { Login, TokenExchange, LatestVelm, SessionUpload, Unknown };

struct VornRequest {
  std::string method;
  std::string path;
  VornOperation operation = VornOperation::Unknown;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // The value of the header named exactly `name`, if it was sent.
  [[nodiscard]] std::optional<std::string> Header(const std::string& name) const;
  // The body as JSON (discarded when it is not JSON).
  [[nodiscard]] nlohmann::json Json() const;
};

class VornFake {
 public:
  // Listens on a free port at once, serving "<prefix>/graphql".
  explicit VornFake(std::string prefix = "/prod");
  ~VornFake();
  VornFake(const VornFake&) = delete;
  VornFake& operator=(const VornFake&) = delete;

  // "http://127.0.0.1:<port><prefix>".
  [[nodiscard]] std::string BaseUrl() const;

  // A login with this "Email" header and "Password" header succeeds; other
  // passwords get "incorrect-password", other addresses "user-not-exist".
  void AddAccount(const std::string& email, const std::string& password);
  // Tokens issued by login and exchange expire this long after issue
  // (default 30 days). Each issued token is a distinct real JWT.
  void IssueTokensExpiringIn(std::chrono::seconds lifetime);
  void SetLatestVelm(std::string version);
  // The answer for one session alias of an upload (default "ok").
  void SetSessionAnswer(const std::string& alias, std::string answer);

  // `operation` answers {"errors":[{"message":...}, ...]} from now on.
  void FailWith(VornOperation operation, std::vector<std::string> messages);
  // `operation` answers `status` with `body` as it stands from now on.
  void AnswerRaw(VornOperation operation, int status, std::string body);
  // Requests of `operation` are recorded as they arrive but answered only
  // once Release is called (or the fake ends).
  void Hold(VornOperation operation);
  void Release(VornOperation operation);

  [[nodiscard]] std::vector<VornRequest> Requests() const;
  [[nodiscard]] std::size_t Count(VornOperation operation) const;
  // The tokens issued so far, oldest first.
  [[nodiscard]] std::vector<std::string> IssuedTokens() const;

 private:
  struct Canned {
    int status = 200;
    std::string body;
  };

  void Handle(const httplib::Request& request, httplib::Response& response);
  nlohmann::json Answer(const VornRequest& request);
  nlohmann::json AnswerLogin(const VornRequest& request);
  nlohmann::json AnswerExchange(const VornRequest& request);
  nlohmann::json AnswerUpload(const VornRequest& request) const;
  std::string IssueToken();

  std::string prefix_;
  std::unique_ptr<httplib::Server> server_;
  ServerThread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> accounts_;
  std::chrono::seconds lifetime_ = std::chrono::days{30};
  std::string latestVelm_ = "0.0.0";
  std::map<std::string, std::string> sessionAnswers_;
  std::map<VornOperation, Canned> canned_;
  std::set<VornOperation> held_;
  std::condition_variable released_;
  std::vector<VornRequest> requests_;
  std::vector<std::string> issued_;
};

}  // namespace velm::testing

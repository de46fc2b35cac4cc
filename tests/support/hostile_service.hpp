#pragma once
// A service on 127.0.0.1 that misbehaves the way a broken or malicious server
// does: it never answers, answers forever, answers too much, redirects where
// it should not, or puts terminal controls in its error messages. Plain HTTP,
// or HTTPS with the test certificates. Records what each request carried.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_server.hpp"
#include "support/test_ca.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace velm::testing {

enum class Misbehaviour {
  Silent,       // accepts the request and never answers
  EndlessBody,  // answers 200 and sends a byte now and then, forever
  HugeBody,     // answers 200 with `hugeBytes` of JSON-looking text
  Redirect,     // answers `status` with Location: `location`
  Canned,       // answers `status` with `body` (application/json)
};

struct HostileAnswer {
  Misbehaviour misbehaviour = Misbehaviour::Canned;
  int status = 200;
  std::string location{};
  std::string body{};
  std::size_t hugeBytes = 20U << 20U;
};

struct SeenRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
};

class HostileService {
 public:
  explicit HostileService(HostileAnswer answer);
  HostileService(HostileAnswer answer, const TestCertificates& certificates);
  // Releases held requests and stops.
  ~HostileService();
  HostileService(const HostileService&) = delete;
  HostileService& operator=(const HostileService&) = delete;

  // "http://127.0.0.1:<port>" or "https://...".
  [[nodiscard]] std::string BaseUrl() const;
  [[nodiscard]] std::vector<SeenRequest> Requests() const;

 private:
  void Start();
  void Handle(const httplib::Request& request, httplib::Response& response);

  HostileAnswer answer_;
  std::string scheme_;
  std::unique_ptr<httplib::Server> server_;
  ServerThread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::vector<SeenRequest> requests_;
};

}  // namespace velm::testing

#pragma once
// A package registry on 127.0.0.1 for tests: serves a fixture tree, answers
// chosen paths with the status or body a test needs, can hold a request open
// without answering, and records every request so a test can assert that no
// traffic happened.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.hpp"
#include "test_ca.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace velm::testing {

class RegistryFake {
 public:
  // A plain HTTP registry on a free port.
  RegistryFake();
  // An HTTPS registry presenting `certificates`' server identity.
  explicit RegistryFake(const TestCertificates& certificates);
  ~RegistryFake();
  RegistryFake(const RegistryFake&) = delete;
  RegistryFake& operator=(const RegistryFake&) = delete;

  // "http://127.0.0.1:<port>/" (https for the HTTPS variant).
  [[nodiscard]] std::string BaseUrl() const;
  [[nodiscard]] int Port() const { return port_; }

  // Files below `root` are served under their relative path, streamed from
  // disk so that large files never sit in memory. A folder is answered with
  // its "index.json", so package managers can install from the tree.
  void ServeFolder(std::filesystem::path root);
  // Answers what neither a canned answer nor the folder holds (by default
  // 404), as a registry in front of another one does.
  using Fallback = std::function<void(const httplib::Request&, httplib::Response&)>;
  void SetFallback(Fallback fallback);
  // `path` (starting with "/") answers 200 with `body`.
  void SetFile(const std::string& path, std::string body);
  // `path` answers `status` with `body`.
  void SetResponse(const std::string& path, int status, std::string body = "");
  // `path` announces `body`'s full length, sends its first `keptBytes` bytes
  // and then drops the connection.
  void SetTruncated(const std::string& path, std::string body, std::size_t keptBytes);
  // `path` accepts the request and never answers (until the fake is destroyed).
  void Hang(const std::string& path);
  // Every later request is answered only after `delay`, as by a distant registry.
  void AnswerAfter(std::chrono::milliseconds delay);

  // Requests received for `path`, and for any path.
  [[nodiscard]] int RequestCount(const std::string& path) const;
  [[nodiscard]] int TotalRequests() const;
  [[nodiscard]] std::vector<std::string> RequestedPaths() const;

 private:
  struct Canned {
    int status = 200;
    std::string body;
    std::size_t keptBytes = 0;  // below body.size(): the connection is cut there
    bool hang = false;
  };

  void Start();
  void Handle(const httplib::Request& request, httplib::Response& response);
  bool ServeFromFolder(const std::string& path, httplib::Response& response) const;
  void WaitUntilReleased();

  std::unique_ptr<httplib::Server> server_;
  ServerThread thread_;
  int port_ = 0;
  std::string scheme_;

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::map<std::string, Canned> canned_;
  std::filesystem::path root_;
  Fallback fallback_;
  std::chrono::milliseconds delay_{0};
  std::vector<std::string> requested_;
};

}  // namespace velm::testing

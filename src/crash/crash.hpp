#pragma once
// Crash reports to a Sentry service: our own small client speaking the
// envelope protocol over HTTPS.
//
// A Hub pairs the process's one client with a scope (tags, extras, user,
// breadcrumbs). The process hub serves the main flow; each background task
// works on a clone, so tags set by one task never leak into another.
// Everything here is thread-safe. With no client (empty DSN, or Init never
// called) every capture is a cheap no-op.
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace velm::crash {

enum class Level { Debug, Info, Warning, Error, Fatal };

struct Breadcrumb {
  std::string category{};
  std::string message{};
  Level level = Level::Info;
  // When it happened; left empty, the scope stamps the time it was added.
  std::chrono::system_clock::time_point timestamp{};
};

struct User {
  std::string id{};
  std::string email{};
  std::string username{};
};

class Scope {
 public:
  void SetTag(const std::string& key, const std::string& value);
  void SetExtra(const std::string& key, nlohmann::json value);
  void SetUser(User user);
  void AddBreadcrumb(Breadcrumb breadcrumb);

  [[nodiscard]] const std::map<std::string, std::string>& Tags() const { return tags_; }
  [[nodiscard]] const std::map<std::string, nlohmann::json>& Extras() const { return extras_; }
  [[nodiscard]] const User& GetUser() const { return user_; }
  [[nodiscard]] const std::vector<Breadcrumb>& Breadcrumbs() const { return breadcrumbs_; }

 private:
  std::map<std::string, std::string> tags_;
  std::map<std::string, nlohmann::json> extras_;
  User user_;
  std::vector<Breadcrumb> breadcrumbs_;  // the newest 100
};

class Client;
struct Options;

class Hub {
 public:
  // The process hub, used by the main flow.
  static std::shared_ptr<Hub> Current();
  // Makes `hub` the process hub (the application object owns it).
  static void MakeCurrent(std::shared_ptr<Hub> hub);

  // A new hub on the same client with a copy of this hub's scope.
  [[nodiscard]] std::shared_ptr<Hub> Clone() const;

  void ConfigureScope(const std::function<void(Scope&)>& change);
  void AddBreadcrumb(Breadcrumb breadcrumb);
  // An error as an exception event, with a stack trace.
  void CaptureException(const Error& error);
  // A message event, with a stack trace.
  void CaptureMessage(const std::string& message);
  // A failure that escaped a guarded flow: a C++ exception, or anything else.
  void CapturePanic(std::exception_ptr failure);
  // Waits until queued events are sent or `limit` has passed; true when sent.
  bool Flush(std::chrono::milliseconds limit);

  explicit Hub(std::shared_ptr<Client> client);

 private:
  friend Status Init(const Options& options);

  [[nodiscard]] std::shared_ptr<Client> BoundClient() const;
  // Sends a captured event with a snapshot of this hub's scope.
  void Dispatch(Client& client, nlohmann::json event) const;

  mutable std::mutex mutex_;
  std::shared_ptr<Client> client_;
  Scope scope_;
};

struct Options {
  std::string dsn{};      // empty: crash reports off
  std::string release{};  // the program's version
  bool attachStacktrace = true;
  std::string caBundle{};  // certificate authorities for HTTPS; empty: the system's
};

// Installs the client on the process hub. An empty DSN disables reports and
// succeeds; a DSN that cannot be parsed is an error and reports stay off.
Status Init(const Options& options);

// Shorthands on the process hub.
inline void AddBreadcrumb(Breadcrumb breadcrumb) {
  Hub::Current()->AddBreadcrumb(std::move(breadcrumb));
}
inline void CaptureException(const Error& error) {
  Hub::Current()->CaptureException(error);
}
inline void CaptureMessage(const std::string& message) {
  Hub::Current()->CaptureMessage(message);
}
inline bool Flush(std::chrono::milliseconds limit) {
  return Hub::Current()->Flush(limit);
}

}  // namespace velm::crash

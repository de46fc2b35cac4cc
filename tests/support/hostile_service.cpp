/*
 * Answers GET and POST requests with the one misbehaving answer picked at construction, over HTTP
 * or HTTPS. Both constructors end in Start(), which routes requests to Handle(); that records the
 * request, then acts on the chosen misbehaviour. Handlers run on the server's threads, so mutex_
 * guards both the record and stopping_. The destructor sets stopping_ and wakes waiting handlers
 * before it stops the server.
 */
#include "support/hostile_service.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace velm::testing {
namespace {

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

HostileService::HostileService(HostileAnswer answer)
    : answer_(std::move(answer)), scheme_("http"), server_(std::make_unique<httplib::Server>()) {
  Start();
}

HostileService::HostileService(HostileAnswer answer, const TestCertificates& certificates)
    : answer_(std::move(answer)),
      scheme_("https"),
      server_(std::make_unique<httplib::SSLServer>(certificates.serverCertificate.c_str(),
                                                   certificates.serverKey.c_str())) {
  if (!server_->is_valid()) {
    throw std::runtime_error("the test certificates could not be loaded");
  }
  Start();
}

HostileService::~HostileService() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Held handlers have to wake before Stop(), whose join waits until the running handlers have
  // returned.
  released_.notify_all();
  thread_.Stop();
}

void HostileService::Start() {
  const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, response);
  };
  server_->Get(R"(.*)", handle);
  server_->Post(R"(.*)", handle);
  port_ = thread_.Start(*server_, "the hostile service");
}

std::string HostileService::BaseUrl() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<SeenRequest> HostileService::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void HostileService::Handle(const httplib::Request& request, httplib::Response& response) {
  SeenRequest seen{request.method, request.path, {}};
  for (const auto& [name, value] : request.headers) {
    // Header names ignore case, hence one spelling for lookups; a repeated header keeps its last
    // value.
    seen.headers[LowerCase(name)] = value;
  }
  {
    const std::lock_guard lock(mutex_);
    // Recorded before answering, so a test can see a request that is still being held.
    requests_.push_back(std::move(seen));
  }
  switch (answer_.misbehaviour) {
    case Misbehaviour::Silent: {
      std::unique_lock lock(mutex_);
      released_.wait(lock, [this] { return stopping_; });
      response.status = 503;
      return;
    }
    case Misbehaviour::EndlessBody:
      response.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
        std::unique_lock lock(mutex_);
        // True means the service is stopping, and returning false ends the body; otherwise a byte
        // follows after 50 ms.
        if (released_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping_; })) {
          return false;
        }
        // Unlocked first, so a slow client cannot block Requests() or the destructor.
        lock.unlock();
        return sink.write(" ", 1);
      });
      return;
    case Misbehaviour::HugeBody:
      // The wrapper adds 21 bytes: the default 20,971,520 gives a body of 20,971,541.
      response.set_content(R"({"data":{"issue":")" + std::string(answer_.hugeBytes, 'x') + R"("}})",
                           "application/json");
      return;
    case Misbehaviour::Redirect:
      response.status = answer_.status;
      response.set_header("Location", answer_.location);
      return;
    case Misbehaviour::Canned:
      response.status = answer_.status;
      response.set_content(answer_.body, "application/json");
      return;
  }
}

}  // namespace velm::testing

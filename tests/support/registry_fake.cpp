/*
 * Answers GET requests from three sources in turn: a canned answer for the exact path, a file
 * below the served folder, then the fallback or a 404. Handlers run on the server's threads while
 * the test changes the answers and reads the request log from its own, so one mutex guards that
 * shared state. It is not held while a handler sleeps, hangs, reads files or calls the fallback.
 * Destruction first releases hanging requests and then stops the server.
 */
#include "registry_fake.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace velm::testing {
namespace {

constexpr std::size_t kChunkSize = 256 * 1024;

// Streams `file` in chunks: the provider is called again for each offset.
httplib::ContentProvider FileContent(const std::filesystem::path& file) {
  // Shared, because the provider outlives this call and must be copyable.
  auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
  auto buffer = std::make_shared<std::vector<char>>(kChunkSize);
  return [stream, buffer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    stream->seekg(static_cast<std::streamoff>(offset));
    // At 256 KiB a call, a 600 KiB file goes out as 256, 256 and 88 KiB. When nothing can be read,
    // the false below ends the transfer.
    stream->read(buffer->data(), static_cast<std::streamsize>(std::min(length, buffer->size())));
    const std::streamsize got = stream->gcount();
    return got > 0 && sink.write(buffer->data(), static_cast<std::size_t>(got));
  };
}

// Lets a canned body out up to `keptBytes`, then fails, which makes the
// server drop the connection mid-body.
httplib::ContentProvider CutContent(std::string body, std::size_t keptBytes) {
  return [body = std::move(body), keptBytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
    // With a body of 10 bytes and keptBytes 4, the first call writes 4 and the next, at offset 4,
    // fails with 6 still owed.
    if (offset >= keptBytes) {
      return false;
    }
    return sink.write(body.data() + offset, keptBytes - offset);
  };
}

}  // namespace

RegistryFake::RegistryFake() : server_(std::make_unique<httplib::Server>()), scheme_("http") {
  Start();
}

RegistryFake::RegistryFake(const TestCertificates& certificates)
    : server_(std::make_unique<httplib::SSLServer>(certificates.serverCertificate.c_str(),
                                                   certificates.serverKey.c_str())),
      scheme_("https") {
  // Checked before Start, so no server thread is running when the constructor throws.
  if (!server_->is_valid()) {
    throw std::runtime_error("the test certificates could not be loaded");
  }
  Start();
}

void RegistryFake::Start() {
  server_->Get(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, response);
  });
  port_ = thread_.Start(*server_, "the registry fake");
}

RegistryFake::~RegistryFake() {
  {
    // Hanging handlers must be let go first: Stop waits for the server's thread, which cannot
    // finish while a handler is blocked.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  released_.notify_all();
  thread_.Stop();
}

std::string RegistryFake::BaseUrl() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/";
}

void RegistryFake::ServeFolder(std::filesystem::path root) {
  std::lock_guard lock(mutex_);
  root_ = std::move(root);
}

void RegistryFake::SetFallback(Fallback fallback) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(fallback);
}

void RegistryFake::SetFile(const std::string& path, std::string body) {
  SetResponse(path, 200, std::move(body));
}

void RegistryFake::SetResponse(const std::string& path, int status, std::string body) {
  std::lock_guard lock(mutex_);
  // Taken before the body is moved from. keptBytes equal to the size means the body is sent whole.
  const std::size_t size = body.size();
  canned_[path] = Canned{status, std::move(body), size, false};
}

void RegistryFake::SetTruncated(const std::string& path, std::string body, std::size_t keptBytes) {
  std::lock_guard lock(mutex_);
  canned_[path] = Canned{200, std::move(body), keptBytes, false};
}

void RegistryFake::Hang(const std::string& path) {
  std::lock_guard lock(mutex_);
  canned_[path] = Canned{0, "", 0, true};
}

void RegistryFake::AnswerAfter(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

int RegistryFake::RequestCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count(requested_.begin(), requested_.end(), path));
}

int RegistryFake::TotalRequests() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(requested_.size());
}

std::vector<std::string> RegistryFake::RequestedPaths() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

void RegistryFake::WaitUntilReleased() {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return stopping_; });
}

void RegistryFake::Handle(const httplib::Request& request, httplib::Response& response) {
  std::unique_lock lock(mutex_);
  // Logged before any delay or hang, so a test can see a request that has not been answered yet.
  requested_.push_back(request.path);
  if (delay_.count() > 0) {
    const std::chrono::milliseconds delay = delay_;
    // Other requests and the test's own calls go on during the sleep. The canned answer is looked
    // up afterwards, so one set meanwhile counts.
    lock.unlock();
    std::this_thread::sleep_for(delay);
    lock.lock();
  }
  const auto found = canned_.find(request.path);
  if (found == canned_.end()) {
    const Fallback fallback = fallback_;
    // ServeFromFolder locks the same non-recursive mutex, and the copied fallback may call back
    // into the fake.
    lock.unlock();
    if (ServeFromFolder(request.path, response)) {
      return;
    }
    if (fallback) {
      fallback(request, response);
    } else {
      response.status = 404;
    }
    return;
  }
  // A copy, because the test may replace the entry once the lock is gone.
  const Canned canned = found->second;
  lock.unlock();
  if (canned.hang) {
    WaitUntilReleased();
    return;
  }
  response.status = canned.status;
  if (canned.keptBytes < canned.body.size()) {
    const std::size_t size = canned.body.size();
    response.set_content_provider(size, "application/octet-stream",
                                  CutContent(canned.body, canned.keptBytes));
    return;
  }
  response.set_content(canned.body, "application/octet-stream");
}

bool RegistryFake::ServeFromFolder(const std::string& path, httplib::Response& response) const {
  std::filesystem::path root;
  {
    std::lock_guard lock(mutex_);
    root = root_;
  }
  if (root.empty() || path.find("..") != std::string::npos) {
    return false;
  }
  // relative_path drops the leading slash; joining root with an absolute path would discard root.
  std::filesystem::path file = root / std::filesystem::path(path).relative_path();
  // A package's folder answers with its index, as an npm registry answers a
  // package name with its document: package managers can then install the
  // registry's packages too.
  if (std::filesystem::is_directory(file)) {
    file /= "index.json";
  }
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  // A folder without an index.json ends here too, and the request passes on to the fallback.
  if (error || !std::filesystem::is_regular_file(file)) {
    return false;
  }
  response.status = 200;
  response.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream",
                                FileContent(file));
  return true;
}

}  // namespace velm::testing

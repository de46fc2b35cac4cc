#pragma once
// A hoist service on a free loopback port, a usage session that records what
// the hoist writes, and what the log and standard error received.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include <winsock2.h>
#else
#include <sys/mman.h>
#include <sys/socket.h>
#endif

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/logger.hpp"
#include "core/usage.hpp"
#include "hoist/connection_loop.hpp"
#include "hoist/listener.hpp"
#include "hoist/service.hpp"
#include "hoist/socket.hpp"
#include "support/loopback_address.hpp"
#include "support/poll_until.hpp"

namespace velm::hoist::testing {

class RecordingSession final : public core::UsageSession {
 public:
  std::shared_ptr<core::UsageEvent> AddEvent(const std::string& /*name*/) override {
    return core::NoUsageSession()->AddEvent("");
  }
  void SetMetadata(const std::string& key, core::UsageValue value) override {
    std::lock_guard lock(mutex_);
    metadata_[key] = std::get<bool>(value);
  }
  [[nodiscard]] std::map<std::string, bool> Metadata() const {
    std::lock_guard lock(mutex_);
    return metadata_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, bool> metadata_;
};

// A session whose store broke: every write throws.
class BrokenSession final : public core::UsageSession {
 public:
  std::shared_ptr<core::UsageEvent> AddEvent(const std::string& /*name*/) override {
    throw std::runtime_error("the session store is gone");
  }
  void SetMetadata(const std::string& /*key*/, core::UsageValue /*value*/) override {
    throw std::runtime_error("the session store is gone");
  }
};

#if defined(_WIN32)
// A temporary file that tests point output at and read back. Every write
// lands at its end, whoever reads it meanwhile.
class MemoryFile {
 public:
  MemoryFile() {
    std::array<wchar_t, MAX_PATH + 1> folder{};
    std::array<wchar_t, MAX_PATH + 1> name{};
    ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    ::GetTempFileNameW(folder.data(), L"vlm", 0, name.data());
    path_ = name.data();
    const HANDLE handle = ::CreateFileW(name.data(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    file_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() {
    ::_close(file_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  [[nodiscard]] int Descriptor() const { return file_; }
  [[nodiscard]] std::string Text() const {
    std::ifstream file(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
#else
// A file in memory that tests point output at and read back.
class MemoryFile {
 public:
  MemoryFile() : file_(::memfd_create("velm-hoist-test", MFD_CLOEXEC)) {}
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(file_); }

  [[nodiscard]] int Descriptor() const { return file_; }
  [[nodiscard]] std::string Text() const {
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
      const ssize_t got = ::pread(file_, buffer, sizeof buffer, offset);
      if (got <= 0) {
        return text;
      }
      text.append(buffer, static_cast<std::size_t>(got));
      offset += got;
    }
  }
#endif
  // Waits until the text holds `part` (output of another thread), and
  // returns the text then.
  [[nodiscard]] std::string AwaitText(const std::string& part) const {
    std::string text;
    velm::testing::PollUntil([&] {
      text = Text();
      return text.find(part) != std::string::npos;
    });
    return text;
  }

 private:
#if defined(_WIN32)
  std::filesystem::path path_;
#endif
  int file_;
};

// What the process log prints until the end of the scope.
class LogCapture : public MemoryFile {
 public:
  LogCapture() { core::Logger::RedirectForTesting(Descriptor()); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { core::Logger::RedirectForTesting(STDOUT_FILENO); }
};

// What reaches standard error until the end of the scope.
class StderrCapture : public MemoryFile {
 public:
  StderrCapture() : saved_(::dup(STDERR_FILENO)) { ::dup2(Descriptor(), STDERR_FILENO); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// The hoist's service on a port the system chose, until the end of the scope.
class RunningHoist {
 public:
  explicit RunningHoist(std::shared_ptr<core::UsageSession> session = nullptr, ConnectionLimits limits = {})
      : service_(std::move(session), limits) {
    Result<LoopbackListener> listener = LoopbackListener::Open(0);
    if (!listener) {
      throw std::runtime_error(listener.error().Text());
    }
    port_ = listener->Port();
    thread_ = std::thread([this, listener = std::move(*listener)]() mutable {
      static_cast<void>(service_.Serve(std::move(listener)));
    });
    velm::testing::PollUntil([this] { return service_.IsServing(); });
  }
  RunningHoist(const RunningHoist&) = delete;
  RunningHoist& operator=(const RunningHoist&) = delete;
  ~RunningHoist() {
    service_.Stop();
    thread_.join();
  }

  [[nodiscard]] int Port() const { return port_; }
  [[nodiscard]] std::unique_ptr<httplib::Client> Client() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client->set_connection_timeout(std::chrono::seconds(10));
    client->set_read_timeout(std::chrono::seconds(10));
    return client;
  }

 private:
  Service service_;
  int port_ = 0;
  std::thread thread_;
};

// A raw connection to the hoist, for what an HTTP client library hides.
class RawConnection {
 public:
#if defined(_WIN32)
  explicit RawConnection(int port) : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    const DWORD limit = 10000;
    ::setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    Connect(port);
  }
  bool Send(const std::string& bytes) const {
    return ::send(socket_.Get(), bytes.data(), static_cast<int>(bytes.size()), 0) ==
           static_cast<int>(bytes.size());
  }
#else
  explicit RawConnection(int port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    Connect(port);
  }
  bool Send(const std::string& bytes) const {
    return ::send(socket_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
#endif
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  [[nodiscard]] bool Connected() const {
    return connected_;
  }
  // Reads until `done` holds for what arrived, the peer closes, or nothing
  // comes within the receive limit.
  [[nodiscard]] std::string Read(const std::function<bool(const std::string&)>& done) const {
    std::string received;
    ReadUntil(done, received);
    return received;
  }
  // Reads what arrives until the peer closes (or resets) the connection, into
  // `received`; false when nothing came within the receive limit instead.
  [[nodiscard]] bool ReadUntilClosed(std::string& received) const {
    return ReadUntil([](const std::string&) { return false; }, received);
  }

 private:
  void Connect(int port) {
    const sockaddr_in address = velm::testing::LoopbackAddress(port);
    connected_ = ::connect(socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  static bool WasReset() {
#if defined(_WIN32)
    return ::WSAGetLastError() == WSAECONNRESET;
#else
    return errno == ECONNRESET;
#endif
  }
  // Whether reading ended because the connection did.
  bool ReadUntil(const std::function<bool(const std::string&)>& done, std::string& received) const {
    char buffer[4096];
    while (!done(received)) {
      const auto got = ::recv(socket_.Get(), buffer, sizeof buffer, 0);
      if (got <= 0) {
        return got == 0 || WasReset();
      }
      received.append(buffer, static_cast<std::size_t>(got));
    }
    return false;
  }

  UniqueSocket socket_;
  bool connected_ = false;
};

}  // namespace velm::hoist::testing

#pragma once
// One accepted connection of the hoist, as the stream httplib reads requests
// from and writes answers to.
#include <httplib.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace velm::hoist {

// Owns its socket. Reads come through a buffer, since httplib reads request
// lines a byte at a time; writes gather until Flush(), so an answer's status
// line, headers and body leave in one send.
class Connection final : public httplib::Stream {
 public:
  explicit Connection(int socket);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() override;

  [[nodiscard]] bool is_readable() const override;
  [[nodiscard]] bool is_writable() const override;
  // The socket's receive time-out (set when it was accepted) bounds a read.
  ssize_t read(char* destination, size_t size) override;
  ssize_t write(const char* source, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  [[nodiscard]] socket_t socket() const override { return socket_; }

  // Sends everything written since the last flush; false when the peer is gone.
  bool Flush();
  // Waits until the next request begins to arrive (or the peer closes); false
  // once `idle` has passed without one, or when `stopping` says so.
  bool AwaitRequest(std::chrono::milliseconds idle, const std::function<bool()>& stopping) const;
  // Whether an answer written since the last call said the connection ends
  // with it.
  bool TakeClosingAnswer();
  // Ends the connection after an answer without losing the answer. The peer
  // may still be sending a body we did not read, and closing a socket with
  // unread bytes resets the connection, so the peer might never read the
  // answer. Stops sending instead, and drops what still arrives for a while.
  void Linger();

 private:
  [[nodiscard]] bool HasBuffered() const { return start_ < end_; }

  struct Endpoint {
    std::string ip;
    int port = -1;
  };
  static Endpoint EndpointOf(int socket, bool peer);
  ssize_t Receive();

  static constexpr std::size_t kReadChunk = 4096;

  int socket_;
  // httplib asks for both ends on every request; they never change.
  Endpoint local_;
  Endpoint peer_;
  std::array<char, kReadChunk> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::string pending_;
  bool endsConnection_ = false;
};

}  // namespace velm::hoist

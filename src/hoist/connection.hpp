#pragma once
// One accepted connection of the hoist, as the stream httplib reads requests
// from and writes answers to.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "hoist/httplib.hpp"
#include "hoist/socket.hpp"

namespace velm::hoist {

// What a look at the socket found while a request head is awaited.
enum class Arrival {
  Partial,       // nothing, or only part of a head: wait for more
  Head,          // a whole head is buffered
  HeadTooLarge,  // the head outgrew the limit before it ended
  Closed,        // the peer closed, or the connection failed
};

// Owns its socket, which it closes. The connection loop reads request heads into the buffer
// without waiting; a worker then lets httplib parse them from there and read
// the rest (a body) with a time limit on each read. Writes gather until
// Flush(), so an answer's status line, headers and body leave in one send.
class Connection final : public httplib::Stream {
 public:
  explicit Connection(SocketHandle socket);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() override;

  [[nodiscard]] bool is_readable() const override;
  [[nodiscard]] bool is_writable() const override;
  // Waits for the socket a bounded time when nothing is buffered.
  ssize_t read(char* destination, size_t size) override;
  ssize_t write(const char* source, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  [[nodiscard]] socket_t socket() const override { return socket_; }

  // Reads what has arrived, without waiting, and says whether a whole request
  // head is now buffered; more than `maxHeadBytes` without one is too large.
  Arrival ReceiveHead(std::size_t maxHeadBytes);
  // Waits up to `limit` for bytes to arrive; false when none did.
  [[nodiscard]] bool AwaitArrival(std::chrono::milliseconds limit) const;
  // Whether a whole request head is buffered (a request sent right behind
  // the last one, without waiting for its answer).
  [[nodiscard]] bool HasHead() const;
  // Whether bytes of a next request are buffered.
  [[nodiscard]] bool HasBuffered() const { return start_ < buffer_.size(); }
  // The number of requests begun on this connection before this one.
  std::size_t BeginRequest() { return requests_++; }

  // Sends everything written since the last flush; false when the peer is gone.
  bool Flush();
  // Whether an answer written since the last call said the connection ends
  // with it.
  bool TakeClosingAnswer();
  // Ends the connection after an answer without losing the answer. The peer
  // may still be sending a body we did not read, and closing a socket with
  // unread bytes resets the connection, so the peer might never read the
  // answer. Stops sending instead, and drops what still arrives for a while.
  void Linger();
  // A last answer for a peer the loop gives up on, sent only if it fits in
  // the socket's buffer at once: the loop never waits for a peer.
  void SendWithoutWaiting(std::string_view answer) const;

 private:
  struct Endpoint {
    std::string ip;
    int port = -1;
  };
  static Endpoint EndpointOf(SocketHandle socket, bool peer);
  // What a receive found instead of bytes.
  static constexpr ssize_t kClosed = 0;
  static constexpr ssize_t kFailed = -1;
  // Nothing arrived: the receive would have waited, or waited its limit.
  static constexpr ssize_t kNothingYet = -2;
  // Appends what the socket holds to the buffer; waits for it only when
  // `wait`, up to the read limit. The count of bytes appended, or one of the
  // three above.
  ssize_t Receive(bool wait);
  // The system's receive into `destination`, with Receive's answers.
  ssize_t ReceiveInto(char* destination, std::size_t size, bool wait) const;
  // Sends all of `bytes`, each send waiting up to the write limit; false when
  // the peer is gone or the limit passed.
  [[nodiscard]] bool SendAll(std::string_view bytes) const;
  // Sends nothing more; the peer reads the end of the stream.
  void ShutdownSending() const;

  static constexpr std::size_t kReadChunk = 4096;

  SocketHandle socket_;
  // httplib asks for both ends on every request; they never change.
  Endpoint local_;
  Endpoint peer_;
  // Bytes received; those before start_ were read already.
  std::string buffer_;
  std::size_t start_ = 0;
  std::string pending_;
  bool endsConnection_ = false;
  std::size_t requests_ = 0;
};

}  // namespace velm::hoist

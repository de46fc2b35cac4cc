#pragma once
// httplib's request parsing and routing over velm's own connection handling:
// a listener we opened ourselves, a worker for every connection being served,
// keep-alive, and each answer leaving in one write.
#include <httplib.h>

#include <cstddef>

#include "hoist/listener.hpp"
#include "platform/error.hpp"

namespace velm::hoist {

class HttpServer final : public httplib::Server {
 public:
  // Connections served at once; more wait in the listen queue until a worker
  // is free. Keep-alive holds a worker per open connection, so this is well
  // above what a development application and its tools open.
  static constexpr std::size_t kWorkers = 32;
  // Requests answered on one connection before it is closed.
  static constexpr std::size_t kRequestsPerConnection = 1000;

  HttpServer();

  // Serves connections accepted on `listener` until stop(). The error:
  // accepting failed.
  Status ServeOn(LoopbackListener listener);

 protected:
  // A worker's loop over one connection's requests.
  bool process_and_close_socket(socket_t sock) override;

 private:
  [[nodiscard]] bool Stopping() const { return svr_sock_ == INVALID_SOCKET; }
};

}  // namespace velm::hoist

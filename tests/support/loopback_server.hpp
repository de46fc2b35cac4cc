#pragma once
// An httplib server on 127.0.0.1 running on a thread of its own, for the fake
// services of the tests.
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace velm::testing {

class ServerThread {
 public:
  ServerThread() = default;
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;
  ~ServerThread() { Stop(); }

  // Binds a free port on 127.0.0.1 and returns once the accept loop runs:
  // httplib's stop() does nothing to a loop that has not started, so a fake
  // destroyed straight after it was made would otherwise never end. Throws,
  // naming `what`, when no port can be had.
  int Start(httplib::Server& server, const std::string& what);
  // Stops the loop and waits for the thread; harmless when not started.
  void Stop();

 private:
  httplib::Server* server_ = nullptr;
  std::thread thread_;
};

}  // namespace velm::testing

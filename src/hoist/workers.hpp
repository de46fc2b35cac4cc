#pragma once
// The threads that answer the hoist's requests.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velm::hoist {

// Runs every task at once: a task never waits for another to end, so a client
// that sends its body slowly holds up no one but itself. A thread is added
// whenever a task finds none idle, and threads stay for the next tasks; their
// number is that of the most requests ever answered at once, which the
// connection cap bounds.
class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  // Finishes the tasks given, then joins every thread.
  ~Workers();

  void Run(std::function<void()> task);

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velm::hoist

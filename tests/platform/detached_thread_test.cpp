// Threads nobody joins, on every system.
#include "platform/detached_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velm::platform {
namespace {

using namespace std::chrono_literals;

// Shared with the threads, which may still be inside Add() when the test ends.
struct Finished {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;

  void Add() {
    {
      const std::lock_guard lock(mutex);
      ++count;
    }
    changed.notify_all();
  }
  bool AwaitCount(int wanted) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return count >= wanted; });
  }
};

TEST(DetachedThread, RunsTheFunctionWithItsArgumentsMovedIn) {
  const auto finished = std::make_shared<Finished>();
  auto seen = std::make_shared<std::string>();
  auto owned = std::make_unique<std::string>("moved in");  // a move-only argument
  StartDetached(
      [finished, seen](std::unique_ptr<std::string> text, int number) {
        *seen = *text + " " + std::to_string(number);
        finished->Add();
      },
      std::move(owned), 7);
  ASSERT_TRUE(finished->AwaitCount(1));
  const std::lock_guard lock(finished->mutex);
  EXPECT_EQ(*seen, "moved in 7");
}

// Threads end while others are started and detached, from several threads
// at once: where a running thread was detached, that meeting broke the
// Windows C++ runtime's threads, and the process hung in a thread start or
// ended early within a few thousand.
TEST(DetachedThread, ThousandsStartAndEndFromSeveralThreads) {
  constexpr int kStarters = 4;
  constexpr int kEach = 2500;
  std::atomic<int> stalled{0};
  std::vector<std::thread> starters;
  for (int starter = 0; starter < kStarters; ++starter) {
    starters.emplace_back([&stalled] {
      const auto finished = std::make_shared<std::atomic<int>>(0);
      for (int started = 1; started <= kEach; ++started) {
        StartDetached([finished] { finished->fetch_add(1); });
        // A spin, not a wait: the next start comes as the last thread ends.
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (finished->load() < started && std::chrono::steady_clock::now() < limit) {
          std::this_thread::yield();
        }
        if (finished->load() < started) {
          stalled.fetch_add(1);
          return;
        }
      }
    });
  }
  for (std::thread& starter : starters) {
    starter.join();
  }
  EXPECT_EQ(stalled.load(), 0) << "threads never ran";
}

}  // namespace
}  // namespace velm::platform

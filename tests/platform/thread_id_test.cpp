// The calling thread's number, on every system.
#include "platform/thread_id.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace velm::platform {
namespace {

TEST(ThreadId, StaysWithItsThreadAndTellsLiveThreadsApart) {
  const std::uint64_t main = CurrentThreadId();
  EXPECT_NE(main, 0U);
  EXPECT_EQ(CurrentThreadId(), main);
  // All alive at once, so the system cannot hand one thread's number on.
  std::vector<std::uint64_t> ids(4);
  std::vector<std::thread> threads;
  std::atomic<int> waiting{static_cast<int>(ids.size())};
  for (std::uint64_t& id : ids) {
    threads.emplace_back([&id, &waiting] {
      id = CurrentThreadId();
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
        std::this_thread::yield();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::set<std::uint64_t> distinct(ids.begin(), ids.end());
  distinct.insert(main);
  EXPECT_EQ(distinct.size(), ids.size() + 1);
}

}  // namespace
}  // namespace velm::platform

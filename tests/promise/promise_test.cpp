/*
 * Checks how a promise settles, how its outcome is read, and how two promises are chained. An
 * executor given to New resolves, rejects, throws or just returns, and Await hands back a Result
 * with the value or the error. Errors are compared both by Is, which recognises the original
 * error, and by Text, which shows whether a "panic recovery: " prefix was added. Several executors
 * capture test locals by reference, so the test has to await the promise before those locals end.
 */
#include "promise/promise.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velm {
namespace {

// Both orders are tried, so neither resolve nor reject has precedence: whichever is called first
// fixes the outcome, and the later call is ignored without an error.
TEST(PromiseSettle, OnlyTheFirstSettleCounts) {
  auto resolvedFirst = Promise<int>::New([](const auto& resolve, const auto& reject) {
    resolve(5);
    reject(Error("too late"));
  });
  ASSERT_TRUE(resolvedFirst.Await().has_value());
  EXPECT_EQ(*resolvedFirst.Await(), 5);

  const Error first("first");
  auto rejectedFirst = Promise<int>::New([&first](const auto& resolve, const auto& reject) {
    reject(first);
    resolve(7);
  });
  ASSERT_FALSE(rejectedFirst.Await().has_value());
  EXPECT_TRUE(rejectedFirst.Await().error().Is(first));
}

// An executor that returns without calling either function must not leave its waiters hanging. The
// rejection reads like a recovered panic with no cause.
TEST(PromiseSettle, ExecutorEndingWithoutSettlingRejectsWithNil) {
  auto promise = Promise<std::string>::New([](const auto&, const auto&) {});
  const Result<std::string> outcome = promise.Await();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().Text(), "panic recovery: <nil>");
}

// The text gains a prefix, yet Is still finds the original error inside the wrapped one.
TEST(PromiseSettle, ThrownPanicBecomesRejectionKeepingItsCause) {
  const Error cause("registry unreachable");
  auto promise = Promise<int>::New([&cause](const auto&, const auto&) { throw Panic(cause); });
  const Result<int> outcome = promise.Await();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().Text(), "panic recovery: registry unreachable");
  EXPECT_TRUE(outcome.error().Is(cause));
}

TEST(PromiseSettle, AnyThrownValueBecomesRejection) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string text;
  };
  // A standard exception contributes its what() text. A thrown int carries none, so a fixed text
  // takes its place.
  const std::vector<Case> cases = {
      {"standard exception", [] { throw std::runtime_error("boom"); }, "panic recovery: boom"},
      {"non-exception value", [] { throw 42; }, "panic recovery: unknown failure"},
  };
  for (const Case& c : cases) {
    auto promise = Promise<int>::New([&c](const auto&, const auto&) { c.fail(); });
    const Result<int> outcome = promise.Await();
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome.error().Text(), c.text) << c.name;
  }
}

// The throw comes after the promise has settled, so it counts as a late rejection and is dropped.
TEST(PromiseSettle, ThrowAfterResolvingKeepsTheValue) {
  auto promise = Promise<int>::New([](const auto& resolve, const auto&) {
    resolve(3);
    throw std::runtime_error("after the fact");
  });
  ASSERT_TRUE(promise.Await().has_value());
  EXPECT_EQ(*promise.Await(), 3);
}

TEST(PromiseNew, MissingExecutorIsRefusedAtOnce) {
  try {
    // The Panic reaches the caller of New directly instead of becoming a rejected promise. FAIL is
    // reached only if New returns.
    static_cast<void>(Promise<int>::New(nullptr));
    FAIL() << "New accepted a missing executor";
  } catch (const Panic& panic) {
    EXPECT_EQ(panic.error().Text(), "executor cannot be nil");
  }
}

TEST(PromiseAwait, EveryWaiterBeforeAndAfterSettlingGetsTheSameOutcome) {
  // The gate holds the executor back while the waiters are being started. It is shared because the
  // executor keeps its own copy, and a plain std::future cannot be copied.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto promise = Promise<std::string>::New([opened](const auto& resolve, const auto&) {
    opened.wait();
    resolve("done");
  });
  std::vector<std::future<Result<std::string>>> waiters;
  for (int waiter = 0; waiter < 3; ++waiter) {
    // Without launch::async the call could be deferred until get(), and the waiters would then run
    // one by one on the test's thread. Each lambda copies the promise, and the copies must share
    // one outcome.
    waiters.push_back(std::async(std::launch::async, [promise] { return promise.Await(); }));
  }
  gate.set_value();
  for (auto& waiter : waiters) {
    const Result<std::string> outcome = waiter.get();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, "done");
  }
  EXPECT_EQ(*promise.Await(), "done");
}

Promise<std::string> Describe(int number) {
  // Captures the number by value, since the parameter is gone once Describe returns.
  return Promise<std::string>::New(
      [number](const auto& resolve, const auto&) { resolve("#" + std::to_string(number)); });
}

TEST(PromiseThenCollapse, ChainsTheStepOnTheFirstValue) {
  auto first = Promise<int>::New([](const auto& resolve, const auto&) { resolve(12); });
  const Result<std::string> outcome = ThenCollapse(first, Describe).Await();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, "#12");
}

// The unchanged text shows that the error was passed on as it was, without the prefix a recovered
// throw would get.
TEST(PromiseThenCollapse, RejectedFirstPassesTheVeryErrorAndSkipsTheStep) {
  const Error failure("index missing");
  auto first = Promise<int>::New([&failure](const auto&, const auto& reject) { reject(failure); });
  // Atomic because the step, if it were called, might run on a thread other than the test's.
  std::atomic<bool> stepCalled{false};
  auto chained = ThenCollapse(first, [&stepCalled](int number) {
    stepCalled = true;
    return Describe(number);
  });
  const Result<std::string> outcome = chained.Await();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().Is(failure));
  EXPECT_EQ(outcome.error().Text(), "index missing");
  EXPECT_FALSE(stepCalled);
}

TEST(PromiseThenCollapse, RejectedStepPassesItsErrorUnchanged) {
  const Error failure("download refused");
  auto first = Promise<int>::New([](const auto& resolve, const auto&) { resolve(1); });
  auto chained = ThenCollapse(first, [&failure](int) {
    // The inner capture refers to the test's own failure, not to the step lambda, so it stays
    // valid after the step has returned.
    return Promise<std::string>::New([&failure](const auto&, const auto& reject) { reject(failure); });
  });
  const Result<std::string> outcome = chained.Await();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().Is(failure));
  EXPECT_EQ(outcome.error().Text(), "download refused");
}

}  // namespace
}  // namespace velm

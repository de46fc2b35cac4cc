#pragma once
// A one-shot result of work running on its own thread.
//
// The executor runs at once on a new thread and settles the promise with
// resolve or reject; any number of threads may Await the outcome, before or
// after it settles. An executor that ends without settling, or throws, leaves
// a rejection whose text begins "panic recovery: ", so Await never blocks
// forever and a failing executor never ends the process.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/detached_thread.hpp"
#include "platform/error.hpp"

namespace velm {

template <class T>
class Promise {
 public:
  using Resolve = std::function<void(T)>;
  using Reject = std::function<void(Error)>;
  using Executor = std::function<void(const Resolve&, const Reject&)>;

  // Starts `executor` on a new thread. A missing executor is a programming
  // error: it throws a Panic carrying "executor cannot be nil", which the
  // caller's guard reports.
  static Promise New(Executor executor) {
    if (!executor) {
      throw Panic(Error("executor cannot be nil"));
    }
    Promise promise(std::make_shared<State>());
    platform::StartDetached([state = promise.state_, executor = std::move(executor)] {
      Resolve resolve = [state](T value) { state->Settle(std::move(value), std::nullopt); };
      Reject reject = [state](Error error) { state->Settle(T{}, std::move(error)); };
      state->Settle(T{}, RunExecutor(executor, resolve, reject));
    });
    return promise;
  }

  // Blocks until settled; every waiter gets the same outcome.
  [[nodiscard]] Result<T> Await() const {
    std::unique_lock lock(state_->mutex);
    state_->settled.wait(lock, [this] { return !state_->pending; });
    return OutcomeLocked();
  }

  // Waits at most `limit`: the outcome, or nothing while still pending.
  template <class Rep, class Period>
  [[nodiscard]] std::optional<Result<T>> AwaitFor(std::chrono::duration<Rep, Period> limit) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->settled.wait_for(lock, limit, [this] { return !state_->pending; })) {
      return std::nullopt;
    }
    return OutcomeLocked();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable settled;
    bool pending = true;
    T result{};
    std::optional<Error> error;

    // Only the first settle counts.
    void Settle(T value, std::optional<Error> failure) {
      {
        std::lock_guard lock(mutex);
        if (!pending) {
          return;
        }
        pending = false;
        result = std::move(value);
        error = std::move(failure);
      }
      settled.notify_all();
    }
  };

  explicit Promise(std::shared_ptr<State> state) : state_(std::move(state)) {}

  Result<T> OutcomeLocked() const {
    if (state_->error) {
      return std::unexpected(*state_->error);
    }
    return state_->result;
  }

  // Runs the executor and returns the settle-on-exit rejection: harmless when
  // the executor already settled, the promise's outcome when it did not.
  static Error RunExecutor(const Executor& executor, const Resolve& resolve, const Reject& reject) {
    // No object with a destructor: the executor's thread is detached and may
    // still be here while the process exits and destroys its statics.
    static constexpr const char* kPrefix = "panic recovery: ";
    try {
      executor(resolve, reject);
      return Error(std::string(kPrefix) + "<nil>");
    } catch (const Panic& panic) {
      return Error::Wrap(kPrefix + panic.error().Text(), panic.error());
    } catch (const std::exception& failure) {
      const Error cause(failure.what());
      return Error::Wrap(kPrefix + cause.Text(), cause);
    } catch (...) {
      return Error(std::string(kPrefix) + "unknown failure");
    }
  }

  std::shared_ptr<State> state_;
};

// Chains `step` (A -> Promise<B>) after `first`: a rejection of either passes
// through unchanged (the very same error), and `step` never runs when `first`
// was rejected. The step may be any callable, so a lambda needs no spelled-out
// std::function type at the call site.
template <class A, class Step, class Next = std::invoke_result_t<Step&, A>>
Next ThenCollapse(Promise<A> first, Step step) {
  return Next::New([first = std::move(first), step = std::move(step)](const typename Next::Resolve& resolve,
                                                                      const typename Next::Reject& reject) {
    Result<A> value = first.Await();
    if (!value) {
      reject(value.error());
      return;
    }
    auto next = step(std::move(*value)).Await();
    if (!next) {
      reject(next.error());
      return;
    }
    resolve(std::move(*next));
  });
}

}  // namespace velm

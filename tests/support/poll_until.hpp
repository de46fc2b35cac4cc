#pragma once
// Waiting for what another thread or process does, without fixed sleeps.
#include <chrono>
#include <functional>

namespace velm::testing {

// Checks `condition` until it holds or `limit` has passed; returns whether it
// held. Tests wait for events with this instead of sleeping a guessed time.
bool PollUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace velm::testing

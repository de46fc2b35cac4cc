#pragma once
// A progress bar that follows a download: time left in front, rate behind.
#include <chrono>
#include <memory>
#include <string>

#include "net/download.hpp"
#include "term/renderer.hpp"

namespace velm::net {

// Below 1000 B/s five spaces; else the time until `completion` as 1h0m5s,
// or "<1s", padded on the left to five characters.
std::string formatTimeLeft(double bytesPerSecond, std::chrono::nanoseconds untilCompletion);
// Decimal units with two digits after the point: "999.00B/s", "1.54MB/s".
std::string formatRate(double bytesPerSecond);

// Without a transfer (a cached file) a bar that shows complete; with one, a
// bar over its expected size that a background task advances every 500 ms
// until the transfer ends.
std::shared_ptr<term::renderer::Bar> createProgressBarFromDownloadResponse(
    const std::shared_ptr<Transfer>& transfer);

}  // namespace velm::net

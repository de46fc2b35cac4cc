/*
 * Shows a running transfer as a terminal bar with the time left in front and the rate behind. A
 * detached thread copies the byte count into the bar, while the two text callbacks query the
 * transfer whenever the bar calls them. Bar, callbacks and thread share ownership of the transfer,
 * so the caller may drop its own handle.
 */
#include "net/progress.hpp"

#include <fmt/printf.h>

#include <cstdint>

#include "platform/detached_thread.hpp"

namespace velm::net {
namespace {

using namespace std::chrono_literals;

constexpr auto kUpdateEvery = 500ms;
constexpr std::size_t kTimeLeftWidth = 5;
constexpr double kSlowRate = 1000;

// Advances `bar` until the transfer ends (no last update then) or the bar
// refuses a value beyond its total.
void FollowTransfer(std::shared_ptr<term::renderer::Bar> bar, std::shared_ptr<Transfer> transfer) {
  // WaitFor is both the pause between updates and the test for the end.
  while (!transfer->WaitFor(kUpdateEvery)) {
    if (!bar->Set(static_cast<std::uint32_t>(transfer->BytesComplete()))) {
      return;
    }
  }
}

}  // namespace

// Below 1000 bytes per second the column stays blank but keeps its width, which also hides the
// meaningless ETA of an unknown rate.
std::string formatTimeLeft(double bytesPerSecond, std::chrono::nanoseconds untilCompletion) {
  if (bytesPerSecond < kSlowRate) {
    return std::string(kTimeLeftWidth, ' ');
  }
  const std::string text = untilCompletion >= 1s ? term::renderer::PrettyTime(untilCompletion) : "<1s";
  return term::renderer::PadLeft(text, kTimeLeftWidth, ' ');
}

// Units are decimal: 1500 gives "1.50KB/s".
std::string formatRate(double bytesPerSecond) {
  if (bytesPerSecond < 1e3) {
    return fmt::sprintf("%.02fB/s", bytesPerSecond);
  }
  if (bytesPerSecond < 1e6) {
    return fmt::sprintf("%.02fKB/s", bytesPerSecond / 1e3);
  }
  if (bytesPerSecond < 1e9) {
    return fmt::sprintf("%.02fMB/s", bytesPerSecond / 1e6);
  }
  return fmt::sprintf("%.02fGB/s", bytesPerSecond / 1e9);
}

std::shared_ptr<term::renderer::Bar> createProgressBarFromDownloadResponse(
    const std::shared_ptr<Transfer>& transfer) {
  // A file served from the cache has no transfer, so its bar starts out full at 1 of 1.
  if (!transfer) {
    auto complete = term::renderer::Bar::NewBar(1);
    (void)complete->Set(1);
    return complete;
  }
  // Sizes beyond 32 bits wrap, as the bar's total is a 32-bit count.
  auto bar = term::renderer::Bar::NewBar(static_cast<std::uint32_t>(transfer->Size()));
  bar->PrependFunc([transfer](const term::renderer::Bar&) {
    return formatTimeLeft(transfer->BytesPerSecond(), transfer->ETA() - std::chrono::system_clock::now());
  });
  bar->AppendFunc([transfer](const term::renderer::Bar&) { return formatRate(transfer->BytesPerSecond()); });
  platform::StartDetached(FollowTransfer, bar, transfer);
  return bar;
}

}  // namespace velm::net

// Stack traces and the thread of a message event, on every system.
#include "crash/stacktrace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "crash/event.hpp"
#include "platform/thread_id.hpp"

// Outside the anonymous namespace, so that the test program exports its name
// where the system names functions.
namespace velm::caller {
[[gnu::noinline]] nlohmann::json TraceFromKnownFrame() {
  nlohmann::json trace = crash::CurrentStacktrace(1);  // without CurrentStacktrace itself
  asm volatile("" ::: "memory");                       // keeps this frame from becoming a tail call
  return trace;
}
}  // namespace velm::caller

namespace velm::crash {
namespace {

using ::testing::HasSubstr;

std::uintptr_t Address(const nlohmann::json& hex) {
  return std::stoull(hex.get<std::string>(), nullptr, 16);
}

TEST(Stacktrace, EndsInTheCallerWithItsModule) {
  const nlohmann::json frames = caller::TraceFromKnownFrame()["frames"];
  ASSERT_GT(frames.size(), 1U) << frames;
  for (const nlohmann::json& frame : frames) {
    ASSERT_TRUE(std::regex_match(frame["instruction_addr"].get<std::string>(), std::regex("0x[0-9a-f]+")))
        << frame;
  }
  const nlohmann::json& innermost = frames.back();
  // The return address from CurrentStacktrace lies inside the caller's code.
  const auto caller = reinterpret_cast<std::uintptr_t>(&caller::TraceFromKnownFrame);
  EXPECT_GT(Address(innermost["instruction_addr"]), caller) << innermost;
  EXPECT_LT(Address(innermost["instruction_addr"]), caller + 512) << innermost;

  ASSERT_TRUE(innermost.contains("package")) << innermost;
  EXPECT_EQ(std::filesystem::path(innermost["package"].get<std::string>()).stem(), "velm_crash_tests");
  EXPECT_LE(Address(innermost["image_addr"]), caller);
#ifdef _WIN32
  EXPECT_FALSE(innermost.contains("function")) << innermost;  // Windows frames carry no names
#else
  EXPECT_THAT(innermost.value("function", ""), HasSubstr("TraceFromKnownFrame")) << innermost;
  EXPECT_LE(Address(innermost["symbol_addr"]), Address(innermost["instruction_addr"]));
#endif
}

TEST(MessageEvent, NamesTheThreadItWasMadeOn) {
  const auto eventNamesThisThread = [] {
    const nlohmann::json event = MessageEvent("message", CurrentStacktrace(0));
    EXPECT_EQ(event["threads"]["values"][0]["id"].get<std::uint64_t>(), platform::CurrentThreadId());
  };
  eventNamesThisThread();
  std::thread(eventNamesThisThread).join();
}

}  // namespace
}  // namespace velm::crash

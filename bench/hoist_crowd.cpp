// How long GET /health takes on a fresh connection while 500 other
// connections hold the hoist: half send a request head a byte a second, half
// send nothing. They are what a stalled tool or a port scanner leaves open;
// each one the hoist cuts off (the idle limit, the limit on a head) opens
// again, so the crowd stays at full size. The peer is the same request with
// no crowd at all, in the same run. Goal: every answer amid the crowd within
// 100 ms (the "max_ms" counter).
//
// Usage: velm_bench_hoist_crowd [Google Benchmark flags]
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/logger.hpp"
#include "hoist/listener.hpp"
#include "hoist/service.hpp"
#include "report.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kOpenHead = "GET /health HTTP/1.1\r\nHost: localhost\r\nX-Slow: ";
constexpr std::size_t kCrowd = 500;
constexpr double kGoalMillis = 100;

// The slowest answer amid the crowd, for the goal's line.
std::optional<double>& SlowestAmidCrowd() {
  static std::optional<double> slowest;
  return slowest;
}

// The crowd's two ends and the hoist's own descriptors are more than the
// default soft limit of 1024.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The hoist's service in this process, on a port the system chose, its log
// lines sent to /dev/null.
class Hoist {
 public:
  Hoist() : service_(nullptr) {
    velm::Result<velm::hoist::LoopbackListener> listener = velm::hoist::LoopbackListener::Open(0);
    if (!listener) {
      throw std::runtime_error(listener.error().Text());
    }
    port_ = listener->Port();
    velm::core::Logger::RedirectForTesting(null_);
    thread_ = std::thread([this, listener = std::move(*listener)]() mutable {
      static_cast<void>(service_.Serve(std::move(listener)));
    });
    while (!service_.IsServing()) {
      std::this_thread::sleep_for(1ms);
    }
  }
  Hoist(const Hoist&) = delete;
  Hoist& operator=(const Hoist&) = delete;
  ~Hoist() {
    service_.Stop();
    thread_.join();
    velm::core::Logger::RedirectForTesting(STDOUT_FILENO);
    ::close(null_);
  }

  [[nodiscard]] int Port() const { return port_; }

 private:
  int null_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  velm::hoist::Service service_;
  int port_ = 0;
  std::thread thread_;
};

// Connections that never finish a request, kept open at `size` by a thread
// of their own.
class Crowd {
 public:
  Crowd(int port, std::size_t size) : port_(port), members_(size) {
    for (std::size_t index = 0; index < size; ++index) {
      members_[index].dribbles = index % 2 == 0;
      Connect(members_[index], Clock::now() + std::chrono::milliseconds(index % 1000));
    }
    thread_ = std::thread([this] { Tend(); });
  }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;
  ~Crowd() {
    done_ = true;
    thread_.join();
    for (const Member& member : members_) {
      ::close(member.socket);
    }
  }

  [[nodiscard]] std::size_t Reconnections() const { return reconnections_; }

 private:
  struct Member {
    int socket = -1;
    bool dribbles = false;
    Clock::time_point nextByte;
  };

  void Connect(Member& member, Clock::time_point firstByte) const {
    if (member.socket >= 0) {
      ::close(member.socket);
    }
    member.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(member.socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("the crowd cannot connect");
    }
    if (member.dribbles) {
      ::send(member.socket, kOpenHead.data(), kOpenHead.size(), MSG_NOSIGNAL);
    }
    member.nextByte = firstByte;
  }

  void Tend() {
    std::vector<pollfd> watched(members_.size());
    while (!done_) {
      for (std::size_t index = 0; index < members_.size(); ++index) {
        watched[index] = pollfd{.fd = members_[index].socket, .events = POLLIN, .revents = 0};
      }
      ::poll(watched.data(), watched.size(), 0);
      const Clock::time_point now = Clock::now();
      for (std::size_t index = 0; index < members_.size(); ++index) {
        Member& member = members_[index];
        // Anything from the hoist means it gave up on this one.
        if (watched[index].revents != 0) {
          Connect(member, now + 1s);
          ++reconnections_;
        } else if (member.dribbles && member.nextByte <= now) {
          ::send(member.socket, "a", 1, MSG_NOSIGNAL);
          member.nextByte += 1s;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  int port_;
  std::vector<Member> members_;
  std::atomic<bool> done_ = false;
  std::atomic<std::size_t> reconnections_ = 0;
  std::thread thread_;
};

void BM_HealthAmidSlowConnections(benchmark::State& state) {
  Hoist hoist;
  Crowd crowd(hoist.Port(), static_cast<std::size_t>(state.range(0)));
  // Long enough for the hoist to cut off and the crowd to reopen some.
  std::this_thread::sleep_for(1s);
  std::vector<double> millis;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    httplib::Client client("127.0.0.1", hoist.Port());
    client.set_connection_timeout(10s);
    client.set_read_timeout(10s);
    const httplib::Result answer = client.Get("/health");
    if (!answer || answer->status != 200) {
      state.SkipWithError("/health was not answered");
      break;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (millis.empty()) {
    return;
  }
  std::sort(millis.begin(), millis.end());
  state.counters["p50_ms"] = millis[millis.size() / 2];
  state.counters["p99_ms"] = millis[millis.size() * 99 / 100];
  state.counters["max_ms"] = millis.back();
  if (state.range(0) == static_cast<std::int64_t>(kCrowd)) {
    SlowestAmidCrowd() = millis.back();
  }
  state.counters["crowd_reconnections"] = static_cast<double>(crowd.Reconnections());
}
BENCHMARK(BM_HealthAmidSlowConnections)
    ->Arg(0)
    ->Arg(kCrowd)
    ->MinTime(12.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  RaiseDescriptorLimit();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (const std::optional<double> slowest = SlowestAmidCrowd()) {
    velm::bench::ReportGoal(fmt::format("/health amid {} slow connections, slowest answer", kCrowd),
                            fmt::format("{:.1f} ms", *slowest), fmt::format("at most {:.0f} ms", kGoalMillis),
                            *slowest <= kGoalMillis);
  }
  return 0;
}

// The hoist's GET /health under `wrk -t2 -c16 -d10s` against a node `http`
// server answering the same route with "OK", in the same run. The two are
// measured in turns, round after round, and the medians compared. Goal: the
// hoist serves at least node's requests per second with no worse p99 latency.
//
// Usage: velm_bench_hoist [rounds, default 3]
#include "hoist/hoist.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "report.hpp"

namespace {

using namespace std::chrono_literals;

// The peer: node's own http module, nothing else, on a port the system chose.
constexpr const char* kNodeServer = R"(
const http = require('http');
const server = http.createServer((request, response) => {
  if (request.method === 'GET' && request.url === '/health') {
    response.writeHead(200, {'Content-Type': 'text/plain; charset=utf-8'});
    response.end('OK');
  } else {
    response.writeHead(404);
    response.end();
  }
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
)";

// Destroying a Server is not what ends its process: Stop() does that, or Die() when the run is
// given up. `child` stays empty for the forked hoist, and Stop() uses this to choose how to reap.
struct Server {
  std::string name;
  int port = 0;
  pid_t pid = -1;
  std::optional<velm::platform::Child> child;  // when started as velm starts children
};

// Holds one wrk run, or the medians of several; both latencies are in microseconds.
struct Measurement {
  double requestsPerSecond = 0;
  double p50Micros = 0;
  double p99Micros = 0;
  std::string trouble;  // wrk's lines about errors, when it had any
};

// The servers started so far: a benchmark that gives up leaves none running.
std::vector<pid_t>& Started() {
  static std::vector<pid_t> started;
  return started;
}

// std::exit does not destroy the callers' local objects, so the servers are killed here explicitly
// through the shared list.
[[noreturn]] void Die(const std::string& why) {
  fmt::print(stderr, "{}\n", why);
  for (const pid_t pid : Started()) {
    ::kill(pid, SIGKILL);
  }
  std::exit(1);
}

// The hoist as velm runs it, in a process of its own so that wrk measures it
// alone; its log lines go to /dev/null.
Server StartHoist() {
  // Chosen before the fork, so parent and child both know the port without having to pass it
  // between them.
  const velm::Result<int> port = velm::hoist::getFreePort(velm::hoist::kPreferredPort);
  if (!port) {
    Die(port.error().Text());
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Standard output is redirected before the hoist starts, so its first log lines are already
    // kept out of the report.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    // Expected to serve until it is killed. If it does return, _exit ends the child without
    // running the parent's exit handlers or going on into main's code.
    velm::hoist::startHoist(*port, nullptr);
    ::_exit(1);
  }
  Started().push_back(pid);
  return Server{"velm hoist", *port, pid, std::nullopt};
}

// Starts node with the script on its command line, so no file is needed, and learns the port from
// the first line it prints. That line comes from the listen callback, so node is already listening
// by then.
Server StartNode() {
  velm::platform::ChildSpec spec;
  spec.program = "node";
  spec.args = {"-e", kNodeServer};
  spec.out = velm::platform::Stdio::Pipe;
  velm::Result<velm::platform::Child> child = velm::platform::StartChild(spec);
  if (!child) {
    Die("node: " + child.error().Text());
  }
  std::string line;
  char c = 0;
  // Reads byte by byte up to the newline, so "41873\n" gives port 41873. If node exits first, the
  // pipe ends, the line stays empty, atoi gives 0 and the check below gives up.
  while (::read(child->StdoutFd(), &c, 1) == 1 && c != '\n') {
    line += c;
  }
  const int port = std::atoi(line.c_str());
  if (port <= 0) {
    Die("node did not say its port");
  }
  // The pid is copied out before the child is moved into the Server.
  const pid_t pid = child->Pid();
  Started().push_back(pid);
  return Server{"node http", port, pid, std::move(*child)};
}

// Tries one connection and closes it at once. On loopback a port without a listener refuses
// immediately, so the call does not hold up the polling.
bool Accepts(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool accepted = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return accepted;
}

// The fork returns before the hoist listens, and wrk would then meet refused connections. Polls
// every 10 ms and gives up after 10 seconds.
void AwaitListening(const Server& server) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!Accepts(server.port)) {
    if (std::chrono::steady_clock::now() > deadline) {
      Die(server.name + " is not listening");
    }
    std::this_thread::sleep_for(10ms);
  }
}

// "408.00us", "7.52ms", "1.02s" in microseconds.
double Micros(const std::string& text) {
  // atof stops at the unit, so "7.52ms" gives 7.52.
  const double value = std::atof(text.c_str());
  // "us" and "ms" have to be tested before the bare "s", which also ends both of them. "7.52ms"
  // becomes 7,520; tested for "s" first, it would become 7,520,000.
  if (text.ends_with("us")) {
    return value;
  }
  if (text.ends_with("ms")) {
    return value * 1e3;
  }
  if (text.ends_with("s")) {
    return value * 1e6;
  }
  return value;
}

// The word after `label` at the start of a line of wrk's report.
std::optional<std::string> Field(const std::string& report, const std::string& label) {
  for (std::size_t at = report.find(label); at != std::string::npos; at = report.find(label, at + 1)) {
    // A space counts as well because wrk indents its percentile lines. The check skips a label
    // inside another number: "50%" in "92.50%" follows a dot and is passed over, while "  50%
    // 408.00us" matches and yields "408.00us".
    const bool lineStart = at == 0 || report[at - 1] == '\n' || report[at - 1] == ' ';
    if (!lineStart) {
      continue;
    }
    const std::size_t begin = report.find_first_not_of(' ', at + label.size());
    const std::size_t end = report.find_first_of(" \n", begin);
    return report.substr(begin, end - begin);
  }
  return std::nullopt;
}

// Runs wrk once for ten seconds against one server. A failed run or an unreadable report ends the
// whole benchmark, so the medians only contain complete rounds.
Measurement Measure(const Server& server) {
  velm::platform::ChildSpec spec;
  spec.program = "wrk";
  // --latency makes wrk print the percentile table that the "50%" and "99%" lookups below need.
  spec.args = {"-t2", "-c16", "-d10s", "--latency", fmt::format("http://127.0.0.1:{}/health", server.port)};
  const velm::Result<velm::platform::Captured> run = velm::platform::RunCaptured(spec, 60s);
  if (!run || !run->status.Success()) {
    Die("wrk failed against " + server.name);
  }
  const std::string& report = run->out;
  const auto rate = Field(report, "Requests/sec:");
  const auto p50 = Field(report, "50%");
  const auto p99 = Field(report, "99%");
  if (!rate || !p50 || !p99) {
    Die("wrk's report is not what it used to be:\n" + report);
  }
  Measurement measurement{std::atof(rate->c_str()), Micros(*p50), Micros(*p99), {}};
  // Copies each such line up to its newline. Trouble does not stop the round; main looks at it
  // after the last one.
  for (const char* trouble : {"Socket errors:", "Non-2xx or 3xx responses:"}) {
    if (const std::size_t at = report.find(trouble); at != std::string::npos) {
      measurement.trouble += report.substr(at, report.find('\n', at) - at) + "; ";
    }
  }
  return measurement;
}

// Takes the median of each figure on its own, so the result may combine the rate of one round with
// the p99 of another. `rounds` must not be empty.
Measurement Median(std::vector<Measurement> rounds) {
  const auto middle = [&rounds](auto field) {
    std::vector<double> values;
    for (const Measurement& round : rounds) {
      values.push_back(round.*field);
    }
    std::sort(values.begin(), values.end());
    // With an even count this is the upper of the two middle values: for 2 rounds, index 1.
    return values[values.size() / 2];
  };
  Measurement median{middle(&Measurement::requestsPerSecond),
                     middle(&Measurement::p50Micros),
                     middle(&Measurement::p99Micros),
                     {}};
  // Trouble is joined from all rounds rather than the middle one, so a single bad round is enough
  // to fail the run.
  for (const Measurement& round : rounds) {
    median.trouble += round.trouble;
  }
  return median;
}

// SIGKILL cannot be caught, so the wait that follows does not depend on a clean shutdown. A
// process started through StartChild is reaped by its Child object, the forked one directly.
void Stop(Server& server) {
  ::kill(server.pid, SIGKILL);
  if (server.child) {
    static_cast<void>(server.child->Wait());
  } else {
    ::waitpid(server.pid, nullptr, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number; raising it to 1 keeps the vectors passed to
  // Median() from being empty.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  velm::bench::RequirePeer("wrk", "wrk");
  velm::bench::RequirePeer("node", "nodejs");
  // Forked before this process starts any thread.
  Server hoist = StartHoist();
  Server node = StartNode();
  AwaitListening(hoist);
  AwaitListening(node);

  std::vector<Measurement> hoistRounds;
  std::vector<Measurement> nodeRounds;
  for (int round = 0; round < rounds; ++round) {
    // The two servers run back to back in each round, so a slow change in the machine's load
    // touches both. Pointers are used so the address can later tell which list a result belongs
    // to.
    for (const Server* server : {&node, &hoist}) {
      const Measurement measured = Measure(*server);
      fmt::print("round {}  {:<10}  {:>9.0f} req/s  p50 {:>8.0f} us  p99 {:>8.0f} us\n", round + 1,
                 server->name, measured.requestsPerSecond, measured.p50Micros, measured.p99Micros);
      (server == &hoist ? hoistRounds : nodeRounds).push_back(measured);
    }
  }
  // Stop() leaves the pids in Started(), so Die() must not be called from here on: it would signal
  // numbers the system may have given to other processes.
  Stop(hoist);
  Stop(node);

  const Measurement ours = Median(hoistRounds);
  const Measurement theirs = Median(nodeRounds);
  fmt::print("\nmedian of {} rounds of wrk -t2 -c16 -d10s on GET /health\n", rounds);
  fmt::print("{:<10}  {:>9.0f} req/s  p50 {:>8.0f} us  p99 {:>8.0f} us\n", node.name,
             theirs.requestsPerSecond, theirs.p50Micros, theirs.p99Micros);
  fmt::print("{:<10}  {:>9.0f} req/s  p50 {:>8.0f} us  p99 {:>8.0f} us\n", hoist.name, ours.requestsPerSecond,
             ours.p50Micros, ours.p99Micros);
  // The two ratios point opposite ways: 50,000 against 40,000 requests is 1.25x and meets its
  // goal, and 800 us against 1,000 us is 0.80x and meets the other.
  fmt::print("hoist / node: {:.2f}x requests per second (goal: at least 1), {:.2f}x p99 (goal: at most 1)\n",
             ours.requestsPerSecond / theirs.requestsPerSecond, ours.p99Micros / theirs.p99Micros);
  velm::bench::ReportAtLeast("hoist / node http, requests per second",
                             ours.requestsPerSecond / theirs.requestsPerSecond, 1);
  velm::bench::ReportAtMost("hoist / node http, p99 latency", ours.p99Micros / theirs.p99Micros, 1);
  // Checked after the figures are printed, so they can still be read, but the exit status marks a
  // run with errors on either side as failed.
  if (!ours.trouble.empty() || !theirs.trouble.empty()) {
    fmt::print(stderr, "wrk saw errors: hoist: {} node: {}\n", ours.trouble, theirs.trouble);
    return 1;
  }
  return 0;
}

// How a verified download of a large file compares with hashing the same file
// from disk (`openssl dgst -sha512`) and with `curl -s -o` plus `sha512sum`,
// all over the loopback interface; and how much memory the download needs.
//
// Usage: velm_bench_download [size in MiB, default 256]
#include <fmt/format.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "config/store.hpp"
#include "core/app.hpp"
#include "net/download_cache.hpp"
#include "report.hpp"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// Seconds() keeps the fastest of these runs, so one disturbed run does not set the figure.
constexpr int kRounds = 3;

std::filesystem::path MakeWorkFolder() {
  // mkdtemp replaces the X's inside the string itself, so it needs a writable buffer rather than a
  // constant. The returned path is built from that buffer before `pattern` is destroyed.
  std::string pattern = (std::filesystem::temp_directory_path() / "velm-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

// Incompressible data, written in blocks so the generator never holds the file.
void WriteRandomFile(const std::filesystem::path& path, std::size_t mebibytes) {
  // The fixed seed gives the same bytes on every run of the same size.
  std::mt19937_64 random(42);
  // 1,048,576 / 8 = 131,072 words, so the block is exactly the kMiB bytes written below.
  std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < mebibytes; ++i) {
    for (auto& word : block) {
      word = random();
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(kMiB));
  }
}

// Hashes the file block by block and returns "sha512-" plus the base64 digest, the expected value
// that main hands to the download. It runs before any clock starts.
std::string IntegrityOfFile(const std::filesystem::path& path) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha512(), nullptr);
  std::vector<char> buffer(kMiB);
  std::ifstream in(path, std::ios::binary);
  // A short last read sets the stream's fail state but still delivers bytes, so gcount() keeps the
  // loop going once more for them. The read after that delivers none and ends it.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  // Base64 turns every 3 bytes, rounded up, into 4 characters: 64 digest bytes give 4 * 22 = 88.
  // The extra byte is for the terminating NUL that EVP_EncodeBlock writes but does not count, so
  // the resize drops it again.
  std::string text(4 * ((length + 2) / 3) + 1, '\0');
  text.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest, static_cast<int>(length))));
  return "sha512-" + text;
}

// The file server runs in its own process, so its memory and threads are not
// counted against the download.
struct Server {
  // Only a record of the process: nothing stops it on destruction, so main has to kill and reap
  // it.
  pid_t pid = -1;
  int port = 0;
};

// Forks the server and returns once the child has sent its port through the pipe, because the port
// is only chosen after the fork.
Server StartServer(const std::filesystem::path& file) {
  int channel[2];
  if (::pipe(channel) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    httplib::Server server;
    // Holding `file` by reference works because the child never returns from StartServer: it
    // serves until killed or leaves through _exit.
    server.Get("/data.bin", [&file](const httplib::Request&, httplib::Response& response) {
      // The content provider runs after this handler has returned, so it shares ownership of the
      // stream and the buffer.
      auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
      auto buffer = std::make_shared<std::vector<char>>(kMiB);
      response.set_content_provider(
          std::filesystem::file_size(file), "application/octet-stream",
          [in, buffer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Each call sends at most one block from `offset`. The library calls again with a
            // later offset until the whole length is out, and false ends the transfer.
            in->seekg(static_cast<std::streamoff>(offset));
            in->read(buffer->data(), static_cast<std::streamsize>(std::min(length, buffer->size())));
            return in->gcount() > 0 && sink.write(buffer->data(), static_cast<std::size_t>(in->gcount()));
          });
    });
    // The port is bound before its number is sent, so the parent never gets one that is still to
    // be claimed.
    const int port = server.bind_to_any_port("127.0.0.1");
    (void)!::write(channel[1], &port, sizeof(port));
    ::close(channel[1]);
    // Blocks for as long as the server runs. The _exit after it skips the exit handlers and stdio
    // buffers copied from the parent.
    server.listen_after_bind();
    ::_exit(0);
  }
  ::close(channel[1]);
  // The parent has closed its write end by now, so if the child dies early the read ends instead
  // of hanging, and the port stays 0.
  Server server{pid, 0};
  (void)!::read(channel[0], &server.port, sizeof(server.port));
  ::close(channel[0]);
  return server;
}

// Returns the shortest round. `ok` is shared by all the measurements and is only ever cleared,
// never set back to true.
double Seconds(const std::function<bool()>& work, bool& ok) {
  double best = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    // work() comes first so that it still runs after an earlier failure; with the operands
    // swapped, later rounds would time nothing.
    ok = work() && ok;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

bool Shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  velm::bench::RequirePeer("openssl", "openssl");
  velm::bench::RequirePeer("curl", "curl");
  velm::bench::RequirePeer("sha512sum", "coreutils");
  const std::filesystem::path work = MakeWorkFolder();
  const std::filesystem::path file = work / "data.bin";
  WriteRandomFile(file, mebibytes);
  const std::string integrity = IntegrityOfFile(file);
  const Server server = StartServer(file);
  const std::string url = fmt::format("http://127.0.0.1:{}/data.bin", server.port);

  const std::filesystem::path cache = work / "cache";
  // Keeps the downloads inside the work folder, away from the user's own cache, and lets each
  // round empty it.
  velm::core::App::Current().Config().Set(velm::config::kCache, cache.string());
  bool ok = true;
  const double velmSeconds = Seconds(
      [&] {
        // Without this, a later round could find the file already cached and measure no download.
        std::filesystem::remove_all(cache);
        auto started = velm::net::grabFileWithIntegrityCheck(url, integrity);
        if (!started || !started->Response) {
          return false;
        }
        // The grab returns with the transfer under way. The error is read only after the wait,
        // when the outcome is known.
        started->Response->Wait();
        return !started->Response->Err().has_value();
      },
      ok);
  // Taken before the peers run. The figure is the peak of this whole process so far, so it also
  // covers writing and hashing the test file; the server is a separate process and is not in it.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);

  // The single quotes keep a temporary path with spaces as one word for the shell.
  const std::string quotedFile = "'" + file.string() + "'";
  const std::string copy = "'" + (work / "curl.bin").string() + "'";
  const double opensslSeconds =
      Seconds([&] { return Shell("openssl dgst -sha512 " + quotedFile + " >/dev/null"); }, ok);
  const double curlSeconds = Seconds(
      [&] { return Shell(fmt::format("curl -s -o {} '{}' && sha512sum {} >/dev/null", copy, url, copy)); },
      ok);

  ::kill(server.pid, SIGTERM);
  ::waitpid(server.pid, nullptr, 0);
  std::filesystem::remove_all(work);

  fmt::print("file size                       {} MiB\n", mebibytes);
  fmt::print("velm verified download          {:.3f} s\n", velmSeconds);
  fmt::print("openssl dgst -sha512            {:.3f} s\n", opensslSeconds);
  fmt::print("curl -s -o + sha512sum          {:.3f} s\n", curlSeconds);
  fmt::print("velm / openssl                  {:.2f}x (goal: at most 1.15x)\n", velmSeconds / opensslSeconds);
  fmt::print("velm / curl+sha512sum           {:.2f}x\n", velmSeconds / curlSeconds);
  // Linux gives ru_maxrss in KiB, so 20,480 becomes 20.0 MiB.
  const double peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  fmt::print("peak memory of the download     {:.1f} MiB (goal: under 32 MiB)\n", peakMiB);
  velm::bench::ReportAtMost("verified download / openssl dgst -sha512, elapsed", velmSeconds / opensslSeconds,
                            1.15);
  // The comparison uses the unrounded value: 31.96 prints as 32.0 MiB and still meets the goal.
  velm::bench::ReportGoal("peak memory of the download", fmt::format("{:.1f} MiB", peakMiB), "under 32 MiB",
                          peakMiB < 32);
  if (!ok) {
    fmt::print(stderr, "a measured command failed\n");
    return 1;
  }
  return 0;
}

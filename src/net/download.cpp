/*
 * Downloads files on detached threads and gives each its final name only when its SHA-512 digest
 * matches. Start prepares the curl handle, the file and a Stream and hands them to Run; curl's
 * callbacks write, hash and count the bytes as they arrive, Settle checks and commits, and
 * Transfer::Complete wakes the waiters. A Transfer is the state shared between that thread and the
 * callers, guarded by its mutex. BackgroundHasher adds a second thread per download.
 */
#include "net/download.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "core/base64.hpp"
#include "core/build_info.hpp"
#include "core/errors.hpp"
#include "core/settings.hpp"
#include "http/curl.hpp"
#include "platform/detached_thread.hpp"
#include "platform/files.hpp"

namespace velm::net {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kIntegrityPrefix = "sha512-";
// The rate averages over this window; samples are taken at most this often.
constexpr auto kRateWindow = 3s;
constexpr auto kSampleEvery = 100ms;
constexpr long kReceiveBuffer = 512L * 1024;
constexpr mode_t kFileMode = 0666;

// Hashes on its own thread, so that hashing, the slowest step, overlaps with
// receiving and writing instead of adding to them. At most kChunksInFlight
// chunks wait, which bounds memory whatever the file's size.
class BackgroundHasher {
 public:
  explicit BackgroundHasher(core::Sha512 hasher) : hasher_(std::move(hasher)), thread_([this] { Run(); }) {}
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;
  // Closing again after Finish changes nothing. Without a Finish, as after a failed transfer, the
  // chunks still queued are hashed before the join returns.
  ~BackgroundHasher() {
    Close();
    thread_.join();
  }

  void Feed(const char* data, std::size_t size) {
    while (size > 0) {
      // No capacity means no buffer: none was taken yet, or Hand moved the last one away.
      if (filling_.capacity() == 0) {
        filling_ = TakeSpare();
      }
      // With 1,000,000 bytes in the chunk and 100,000 arriving, 48,576 fill it up to 1,048,576 and
      // the other 51,424 start the next one.
      const std::size_t taken = std::min(size, kChunkSize - filling_.size());
      filling_.insert(filling_.end(), data, data + taken);
      data += taken;
      size -= taken;
      if (filling_.size() == kChunkSize) {
        Hand(std::move(filling_));
      }
    }
  }

  // The digest of everything fed.
  std::string Finish() {
    Close();
    std::unique_lock lock(mutex_);
    // Run hashes without the lock, so the digest may be taken only after done_ says its last
    // Update is over.
    changed_.wait(lock, [this] { return done_; });
    return hasher_.Finish();
  }

 private:
  static constexpr std::size_t kChunkSize = 1 << 20;
  static constexpr std::size_t kChunksInFlight = 4;

  std::vector<char> TakeSpare() {
    std::unique_lock lock(mutex_);
    // Blocks the feeding thread, and with it the transfer, while four chunks wait. Together with
    // the one being hashed that makes five buffers of 1 MiB at most.
    changed_.wait(lock, [this] { return queued_.size() < kChunksInFlight; });
    std::vector<char> chunk;
    if (!spare_.empty()) {
      chunk = std::move(spare_.back());
      spare_.pop_back();
    }
    chunk.clear();
    chunk.reserve(kChunkSize);
    return chunk;
  }

  void Hand(std::vector<char> chunk) {
    {
      std::lock_guard lock(mutex_);
      queued_.push_back(std::move(chunk));
    }
    changed_.notify_all();
  }

  void Close() {
    if (!filling_.empty()) {
      Hand(std::move(filling_));
    }
    filling_ = {};
    {
      std::lock_guard lock(mutex_);
      // Set after the last partial chunk has joined the queue, so Run cannot stop before it has
      // hashed that chunk.
      closed_ = true;
    }
    changed_.notify_all();
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !queued_.empty() || closed_; });
      // Empty here means closed as well; chunks queued before Close are worked off first.
      if (queued_.empty()) {
        break;
      }
      std::vector<char> chunk = std::move(queued_.front());
      queued_.pop_front();
      lock.unlock();
      hasher_.Update(chunk.data(), chunk.size());
      lock.lock();
      spare_.push_back(std::move(chunk));
      changed_.notify_all();
    }
    done_ = true;
    changed_.notify_all();
  }

  core::Sha512 hasher_;
  std::vector<char> filling_;  // the feeding thread's own
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> queued_;
  std::vector<std::vector<char>> spare_;
  bool closed_ = false;
  bool done_ = false;
  // Declared last because members are built in this order: Run starts at once and uses the others.
  std::thread thread_;
};

// Everything the curl callbacks of one transfer touch.
struct Stream {
  Stream(CURL* curlHandle, Transfer* owner, platform::AtomicFile out, IntegrityCheck integrity)
      : handle(curlHandle),
        transfer(owner),
        file(std::move(out)),
        expectedDigest(std::move(integrity.expectedDigest)),
        hasher(std::move(integrity.hasher)) {}

  CURL* handle;
  Transfer* transfer;
  // Takes the destination's name only once the digest matches.
  platform::AtomicFile file;
  std::string expectedDigest;
  BackgroundHasher hasher;
  std::optional<Error> writeError;
};

size_t OnHeader(char* data, size_t size, size_t count, void* target) {
  auto* stream = static_cast<Stream*>(target);
  const std::string_view line(data, size * count);
  // curl passes one header line per call; the blank one closes a block. Returning a count other
  // than the one offered would abort the transfer.
  if (line != "\r\n" && line != "\n") {
    return size * count;
  }
  // The end of one response's headers; redirects and interim answers have more to come.
  long status = 0;
  curl_easy_getinfo(stream->handle, CURLINFO_RESPONSE_CODE, &status);
  // Only a 2xx answer starts the transfer; a 404 wakes WaitUntilStarted through Complete instead.
  if (status >= 200 && status < 300) {
    // Stays -1 when the server names no length, which ETA takes as unknown.
    curl_off_t length = -1;
    curl_easy_getinfo(stream->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    stream->transfer->MarkStarted(length);
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* target) {
  auto* stream = static_cast<Stream*>(target);
  const size_t total = size * count;
  if (Status written = stream->file.Write(std::string_view(data, total)); !written) {
    stream->writeError = written.error();
    return CURL_WRITEFUNC_ERROR;
  }
  stream->hasher.Feed(data, total);
  stream->transfer->AddBytes(static_cast<std::int64_t>(total));
  return total;
}

// Moves a verified file into place; anything else leaves no file behind. The
// file is checked again before every use, so it need not be synced to disk.
std::optional<Error> Settle(Stream& stream, const std::string& url, CURLcode code, const char* detail) {
  if (stream.writeError) {
    return stream.writeError;
  }
  if (code != CURLE_OK) {
    return http::TransferError(code, detail, fmt::format("GET \"{}\"", url));
  }
  if (stream.hasher.Finish() != stream.expectedDigest) {
    return BadChecksumError(stream.transfer->Filename());
  }
  if (Status committed = stream.file.Commit(platform::Durability::Unsynced); !committed) {
    return committed.error();
  }
  return std::nullopt;
}

// Takes everything by value because the thread is detached and Start may have returned long before
// the end.
void Run(std::shared_ptr<Transfer> transfer, http::Easy easy, std::unique_ptr<Stream> stream,
         std::string url) {
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, detail);
  const CURLcode code = curl_easy_perform(easy.get());
  std::optional<Error> outcome = Settle(*stream, url, code, detail);
  stream.reset();  // an uncommitted file is gone before anyone hears the outcome
  transfer->Complete(std::move(outcome));
}

void ConfigureTransfer(CURL* handle, const std::string& url, Stream* stream,
                       const core::NetworkLimits& limits) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  http::FollowRedirectsToAnyOrigin(handle, url);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // No limit on the whole: a large archive on a slow line takes its time. A
  // transfer that moves no byte for this long is dead, though.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Whole seconds, and at least one: 1500 ms become 1, and 400 ms would become 0, which switches
  // the check off.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(std::max<std::int64_t>(
                       1, std::chrono::duration_cast<std::chrono::seconds>(limits.downloadStall).count())));
  // curl copies string options, so the temporary may die at once; the Stream pointer below is kept
  // as it is and must outlive the transfer.
  curl_easy_setopt(handle, CURLOPT_USERAGENT, DownloadManager::DefaultUserAgent().c_str());
  // A status of 400 or more fails as an HTTP error; otherwise the error page would be saved and
  // end as a bad checksum.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, stream);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, stream);
}

}  // namespace

// --- integrity ------------------------------------------------------------------

Result<IntegrityCheck> getHashFromIntegrityString(std::string_view integrity) {
  if (integrity.size() <= kIntegrityPrefix.size() || !integrity.starts_with(kIntegrityPrefix)) {
    return Fail(fmt::format("unknown integrity prefix {}", integrity));
  }
  Result<std::string> expected = core::base64::DecodeStandard(integrity.substr(kIntegrityPrefix.size()));
  if (!expected) {
    return Fail(expected.error());
  }
  Result<core::Sha512> hasher = core::Sha512::New();
  if (!hasher) {
    return Fail(hasher.error());
  }
  return IntegrityCheck{std::move(*hasher), std::move(*expected)};
}

Error BadChecksumError(const std::filesystem::path& file) {
  return Error::Wrap(fmt::format("bad checksum: {} does not match its integrity", file.string()),
                     core::FileIntegrityError);
}

// --- transfer -------------------------------------------------------------------

void Transfer::Wait() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return complete_; });
}

bool Transfer::WaitFor(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return complete_; });
}

void Transfer::WaitUntilStarted() const {
  std::unique_lock lock(mutex_);
  // complete_ counts too, or a download that fails before a 2xx answer would block Start forever.
  changed_.wait(lock, [this] { return started_ || complete_; });
}

std::optional<Error> Transfer::Err() const {
  std::lock_guard lock(mutex_);
  // Nothing means success only after Wait; a running transfer gives nothing as well.
  return error_;
}

std::int64_t Transfer::Size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

std::int64_t Transfer::BytesComplete() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

// Callers hold mutex_. The rate is what came since the oldest sample over the time since: 7 MB now
// and 1 MB three seconds ago give 2 MB per second.
double Transfer::RateAt(Clock::time_point now) const {
  if (samples_.empty()) {
    return 0;
  }
  const std::chrono::duration<double> span = now - samples_.front().time;
  if (span.count() <= 0) {
    return 0;
  }
  return static_cast<double>(completed_ - samples_.front().bytes) / span.count();
}

double Transfer::BytesPerSecond() const {
  std::lock_guard lock(mutex_);
  // The end time freezes the rate of a finished transfer, which would otherwise sink with each
  // call.
  return RateAt(complete_ ? endedAt_ : Clock::now());
}

std::chrono::system_clock::time_point Transfer::ETA() const {
  std::lock_guard lock(mutex_);
  if (complete_) {
    // endedAt_ is on the steady clock, so its age is subtracted from the wall clock: an end 5 s
    // ago gives now minus 5 s.
    return std::chrono::system_clock::now() -
           std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - endedAt_);
  }
  const double rate = RateAt(Clock::now());
  if (rate <= 0 || size_ < 0) {
    // The epoch stands for unknown: no measurable rate or no known size.
    return {};
  }
  const std::chrono::duration<double> left(static_cast<double>(size_ - completed_) / rate);
  return std::chrono::system_clock::now() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(left);
}

void Transfer::MarkStarted(std::int64_t size) {
  {
    std::lock_guard lock(mutex_);
    started_ = true;
    size_ = size;
    samples_.assign(1, Sample{Clock::now(), completed_});
  }
  changed_.notify_all();
}

void Transfer::AddBytes(std::int64_t count) {
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  completed_ += count;
  if (samples_.empty() || now - samples_.back().time >= kSampleEvery) {
    samples_.push_back(Sample{now, completed_});
  }
  // Keep one sample older than the window so the average spans all of it.
  while (samples_.size() > 2 && now - samples_[1].time >= kRateWindow) {
    // With samples every 100 ms, the one 3.1 s old goes as soon as the next is 3.0 s old, which
    // then begins the average.
    samples_.pop_front();
  }
}

void Transfer::Complete(std::optional<Error> error) {
  {
    std::lock_guard lock(mutex_);
    // Set together with the error and end time under one lock, so whoever sees complete_ finds
    // both in place.
    complete_ = true;
    error_ = std::move(error);
    endedAt_ = Clock::now();
  }
  changed_.notify_all();
}

// --- manager --------------------------------------------------------------------

std::string DownloadManager::DefaultUserAgent() {
  return "velm/" + core::Version();
}

Result<std::shared_ptr<Transfer>> DownloadManager::Start(DownloadRequest request) const {
  Result<http::Easy> easy = http::NewEasy(core::settings::CaBundle());
  if (!easy) {
    return Fail(easy.error());
  }
  Result<platform::AtomicFile> file = platform::AtomicFile::Create(request.destination, kFileMode);
  if (!file) {
    return Fail(file.error());
  }
  auto transfer = std::make_shared<Transfer>(request.destination);
  auto stream =
      std::make_unique<Stream>(easy->get(), transfer.get(), std::move(*file), std::move(request.integrity));
  // The Stream stays at the same address when its owning pointer moves to the thread, so the
  // pointers curl keeps remain valid.
  ConfigureTransfer(easy->get(), request.url, stream.get(), core::App::Current().Limits());
  platform::StartDetached(Run, transfer, std::move(*easy), std::move(stream), std::move(request.url));
  // Returns at the first 2xx answer or at the end. A failed download therefore still comes back as
  // a Transfer, with its error in Err(); the Result's own error covers set-up alone.
  transfer->WaitUntilStarted();
  return transfer;
}

}  // namespace velm::net

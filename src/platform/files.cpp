// The parts of whole-file writes and reads that every system shares; what
// each system opens, syncs and renames is in its own file beside this one.
#include "platform/files.hpp"

#include <fmt/format.h>

#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "platform/files_detail.hpp"

namespace velm::platform {

const Error NotRegularFileError("not a regular file");
const Error FileTooLargeError("the file is too large");
const Error WritableByOthersError("another user could have written the file");

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kRandomDigits = 16;
constexpr std::chrono::hours kTemporariesGoStaleAfter{24};

// The size test comes first, so the subtractions below cannot wrap. The shortest match has 23
// characters: ".a.0123456789abcdef.tmp" gives digitsEnd 19 and digitsStart 3, and name[2] is the
// dot before the digits.
bool IsOurTemporary(const std::string& name) {
  // ".<name>.<16 hex digits>.tmp"
  if (name.size() < 1 + 1 + 1 + kRandomDigits + kTemporarySuffix.size() || name.front() != '.' ||
      !name.ends_with(kTemporarySuffix)) {
    return false;
  }
  const std::size_t digitsEnd = name.size() - kTemporarySuffix.size();
  const std::size_t digitsStart = digitsEnd - kRandomDigits;
  if (name[digitsStart - 1] != '.') {
    return false;
  }
  // The first character that is no lower-case hex digit has to be the suffix's dot; a stray one
  // earlier gives a smaller index.
  return name.find_first_not_of("0123456789abcdef", digitsStart) == digitsEnd;
}

}  // namespace

std::filesystem::path detail::TemporaryBeside(const std::filesystem::path& target) {
  // One generator for each thread needs no lock. Two processes may still draw the same name, which
  // Create notices when it opens the file.
  thread_local std::mt19937_64 random{std::random_device{}()};
  // Staying in the target's folder keeps the later rename within one file system. The zero padding
  // to 16 digits is what IsOurTemporary expects.
  return target.parent_path() /
         fmt::format(".{}.{:016x}{}", target.filename().string(), random(), kTemporarySuffix);
}

// Each folder is swept once per process: the first write there is the one
// that finds what an earlier, killed process left behind.
void detail::RemoveStaleTemporariesOnce(const std::filesystem::path& folder) {
  struct Swept {
    std::mutex mutex;
    std::set<std::filesystem::path> folders;
  };
  static Swept& swept = *new Swept;  // never destroyed: writers may outlive static destruction
  std::error_code ignored;
  // Made absolute and normal so that "cache" and "./cache" count as one folder; links are not
  // resolved.
  std::filesystem::path key =
      std::filesystem::absolute(folder.empty() ? "." : folder, ignored).lexically_normal();
  {
    // The lock covers the set alone. The folder is entered before its sweep, so a second writer
    // goes on at once.
    const std::lock_guard lock(swept.mutex);
    if (!swept.folders.insert(std::move(key)).second) {
      return;
    }
  }
  RemoveStaleTemporaries(folder.empty() ? "." : folder, kTemporariesGoStaleAfter);
}

AtomicFile::AtomicFile(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}

// A moved-from path has no promised value, so the exchange empties it; otherwise the destructor of
// `other` could remove the file this object now owns.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::move(other.fd_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    // Whatever this object was still writing is dropped first, or its temporary would stay behind.
    Discard();
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

AtomicFile::~AtomicFile() {
  Discard();
}

Status AtomicFile::Write(std::string_view bytes) {
  if (Status written = WriteAll(fd_.Get(), bytes); !written) {
    return Fail(Error::Wrap(written.error().Text() + " " + temporary_.string(), written.error()));
  }
  return {};
}

Status ReplaceFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                   Durability durability) {
  Result<AtomicFile> file = AtomicFile::Create(target, mode);
  if (!file) {
    return Fail(file.error());
  }
  // An early return here destroys `file`, which removes the temporary and leaves the target as it
  // was.
  if (Status written = file->Write(bytes); !written) {
    return Fail(written.error());
  }
  return file->Commit(durability);
}

void RemoveStaleTemporaries(const std::filesystem::path& folder, std::chrono::seconds age) {
  std::error_code failed;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (std::filesystem::directory_iterator entry(folder, failed), end; !failed && entry != end;
       entry.increment(failed)) {
    const std::string name = entry->path().filename().string();
    std::error_code ignored;
    if (!IsOurTemporary(name) || !entry->is_regular_file(ignored)) {
      continue;
    }
    const auto changed = entry->last_write_time(ignored);
    // A failed last_write_time gives the earliest possible time, which must not pass for great
    // age. With an age of 24 hours, a file changed 23 hours ago stays, as another process may
    // still be writing it.
    if (!ignored && now - changed > age) {
      std::filesystem::remove(entry->path(), ignored);
    }
  }
}

Result<std::string> RegularFile::ReadAll(std::size_t maxBytes) {
  return detail::ReadToEnd(fd_.Get(), maxBytes);
}

Result<std::string> ReadRegularFile(const std::filesystem::path& file, std::size_t maxBytes, Links links) {
  Result<RegularFile> opened = RegularFile::Open(file, links);
  if (!opened) {
    return Fail(opened.error());
  }
  return opened->ReadAll(maxBytes);
}

}  // namespace velm::platform

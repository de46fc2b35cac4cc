#pragma once
// What the files of each system share: making sure an opened file is a
// regular one, reading it whole within a bound, and the temporaries that
// AtomicFile writes beside its target.
#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/error.hpp"

namespace velm::platform::detail {

// NotRegularFileError unless the file open as `fd` is a regular file.
Status CheckRegularFile(int fd);

// Reads `fd` to its end; more than `maxBytes` is FileTooLargeError.
Result<std::string> ReadToEnd(int fd, std::size_t maxBytes);

// How often AtomicFile::Create draws a new temporary name when one exists.
inline constexpr int kCreateAttempts = 8;

// A fresh ".<name>.<16 hex digits>.tmp" beside `target`.
std::filesystem::path TemporaryBeside(const std::filesystem::path& target);

// RemoveStaleTemporaries for `folder` with the usual age, the first time a
// file is written there in this process.
void RemoveStaleTemporariesOnce(const std::filesystem::path& folder);

}  // namespace velm::platform::detail

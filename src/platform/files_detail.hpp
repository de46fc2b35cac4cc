#pragma once
// What RegularFile and Folder share: making sure an opened file is a regular
// one, and reading it whole within a bound.
#include <cstddef>
#include <string>

#include "platform/error.hpp"

namespace velm::platform::detail {

// NotRegularFileError unless the file open as `fd` is a regular file.
Status CheckRegularFile(int fd);

// Reads `fd` to its end; more than `maxBytes` is FileTooLargeError.
Result<std::string> ReadToEnd(int fd, std::size_t maxBytes);

}  // namespace velm::platform::detail

// libarchive, opened on first use instead of at start-up: it brings its
// compression and XML libraries with it, and only the commands that unpack
// archives need any of them. Each function velm calls forwards to the real
// one (platform::LazyLibrary); when the library cannot be loaded, reading and
// writing fail as on any other error of libarchive's.
#include <archive.h>
#include <archive_entry.h>

#include <string>

#include "platform/lazy_library.hpp"

namespace {

// Hands out the single LazyLibrary object that the forwarding functions below all name as their
// first argument, so they share one load and one load error. It is a function and not a global
// variable because a function-local static is built when control first reaches it: a command that
// calls none of the forwarded functions never constructs it. The language also guarantees that the
// construction runs once, even when several threads make their first call together.
velm::platform::LazyLibrary& Archive() {
  // The static is a pointer to a heap object that is not deleted, so no destructor runs for it at
  // exit. A plain static object would be destroyed among the other statics, and one destroyed
  // later that still frees an archive handle would then call through a dead object. The name
  // carries the ABI number 13, which has to agree with the headers included above: the signatures
  // and constants used here are compiled in from them, and a library with another ABI number could
  // disagree without any error at load time.
  static auto* const library = new velm::platform::LazyLibrary({"libarchive.so.13"});  // never unloaded
  return *library;
}

// Supplies the fallback result of archive_error_string, which has to be a C string like the real
// function's. The text therefore needs storage that survives the return, and the thread_local
// below provides it.
const char* LoadError() {
  // A plain local would leave the caller with a dangling pointer, and an ordinary static would let
  // two threads rewrite the same buffer while one of them reads it. One string per thread avoids
  // both without a lock.
  thread_local std::string error;
  // Assigned anew on each call, which may reallocate the buffer: a pointer obtained earlier on
  // this thread must not be used after this line has run again.
  error = Archive().LoadError();
  // Owned by this thread's string and not by the caller, who must not free it and should copy the
  // text before the next call. ErrorText in reader.cpp does so, as it turns the pointer into a
  // std::string of its own at once.
  return error.c_str();
}

using Entry = struct archive_entry*;
using Handle = struct archive*;

}  // namespace

// Opening: without the library there is no handle, which every caller checks.
VELM_LAZY_FUNCTION(Archive(), nullptr, Handle, archive_read_new, (), ())
VELM_LAZY_FUNCTION(Archive(), nullptr, Handle, archive_write_disk_new, (), ())

// Calls on a handle, which exists only when the library was loaded.
VELM_LAZY_FUNCTION(Archive(), LoadError(), const char*, archive_error_string, (Handle a), (a))
VELM_LAZY_FUNCTION(Archive(), 0, int, archive_filter_code, (Handle a, int n), (a, n))
VELM_LAZY_FUNCTION(Archive(), 0, int, archive_filter_count, (Handle a), (a))
VELM_LAZY_FUNCTION(Archive(), -1, la_ssize_t, archive_read_data, (Handle a, void* buffer, size_t size),
                   (a, buffer, size))
VELM_LAZY_FUNCTION(Archive(), ARCHIVE_FATAL, int, archive_read_data_block,
                   (Handle a, const void** buffer, size_t* size, la_int64_t* offset),
                   (a, buffer, size, offset))
VELM_LAZY_FUNCTION(Archive(), ARCHIVE_FATAL, int, archive_read_free, (Handle a), (a))
VELM_LAZY_FUNCTION(Archive(), ARCHIVE_FATAL, int, archive_read_next_header, (Handle a, Entry* entry),
                   (a, entry))
VELM_LAZY_FUNCTION(Archive(), ARCHIVE_FATAL, int, archive_read_open_fd, (Handle a, int fd, size_t blockSize),
                   (a, fd, blockSize))
VELM_LAZY_FUNCTION(Archive(), ARCHIVE_FATAL, int, archive_read_open_memory,
                   (Handle a, const void* buffer, size_t size), (a, buffer, size))
VELM_LAZY_FUNCTION(Archive(), ARCHIVE_FATAL, int, archive_read_support_filter_gzip, (Handle a), (a))
VELM_LAZY_FUNCTION(Archive(), ARCHIVE_FATAL, int, archive_read_support_format_empty, (Handle a), (a))
VELM_LAZY_FUNCTION(Archive(), ARCHIVE_FATAL, int, archive_read_support_format_tar, (Handle a), (a))
VELM_LAZY_FUNCTION(Archive(), ARCHIVE_FATAL, int, archive_write_close, (Handle a), (a))
VELM_LAZY_FUNCTION(Archive(), ARCHIVE_FATAL, int, archive_write_disk_set_options, (Handle a, int flags),
                   (a, flags))
VELM_LAZY_FUNCTION(Archive(), ARCHIVE_FATAL, int, archive_write_disk_set_skip_file,
                   (Handle a, la_int64_t device, la_int64_t inode), (a, device, inode))
VELM_LAZY_FUNCTION(Archive(), ARCHIVE_FATAL, int, archive_write_finish_entry, (Handle a), (a))
VELM_LAZY_FUNCTION(Archive(), ARCHIVE_FATAL, int, archive_write_free, (Handle a), (a))
VELM_LAZY_FUNCTION(Archive(), ARCHIVE_FATAL, int, archive_write_header, (Handle a, Entry entry), (a, entry))

// Calls on an entry, which only a loaded library hands out.
VELM_LAZY_FUNCTION(Archive(), 0, time_t, archive_entry_atime, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), 0, int, archive_entry_atime_is_set, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), 0, long, archive_entry_atime_nsec, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), 0, time_t, archive_entry_ctime, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), 0, int, archive_entry_ctime_is_set, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), 0, long, archive_entry_ctime_nsec, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), 0, time_t, archive_entry_mtime, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), 0, int, archive_entry_mtime_is_set, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), 0, long, archive_entry_mtime_nsec, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), 0, __LA_MODE_T, archive_entry_filetype, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), 0, __LA_MODE_T, archive_entry_perm, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), , void, archive_entry_set_perm, (Entry e, __LA_MODE_T perm), (e, perm))
VELM_LAZY_FUNCTION(Archive(), , void, archive_entry_set_size, (Entry e, la_int64_t size), (e, size))
VELM_LAZY_FUNCTION(Archive(), 0, la_int64_t, archive_entry_size, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), nullptr, const char*, archive_entry_hardlink, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), nullptr, const char*, archive_entry_pathname, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), nullptr, const char*, archive_entry_symlink, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), nullptr, const char*, archive_entry_hardlink_utf8, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), nullptr, const char*, archive_entry_pathname_utf8, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), nullptr, const char*, archive_entry_symlink_utf8, (Entry e), (e))
VELM_LAZY_FUNCTION(Archive(), , void, archive_entry_copy_hardlink, (Entry e, const char* name), (e, name))
VELM_LAZY_FUNCTION(Archive(), , void, archive_entry_copy_pathname, (Entry e, const char* name), (e, name))
VELM_LAZY_FUNCTION(Archive(), , void, archive_entry_copy_symlink, (Entry e, const char* name), (e, name))

#pragma once
// A folder held open, and what lies in it reached one name at a time without
// following a symbolic link. A path that is checked and then used leaves a
// gap in which anyone may put a link in its way; holding each folder open and
// naming only its direct entries leaves none, so whatever is reached through
// a Folder lies below the folder it started from.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace velm::platform {

// Why an entry was not reached: a symbolic link is in its place, nothing is
// there, or what is there is no folder.
extern const Error LinkInTheWayError;
extern const Error NoSuchEntryError;
extern const Error NotAFolderError;

enum class EntryKind { File, Folder, Link, Other };

// Every `name` below is one plain name in the folder: no "/", not "." nor
// "..". Errors give the reason alone ("it is a symbolic link"): the caller
// names the entry. Reading refuses what RegularFile refuses (files.hpp).
class Folder {
 public:
  // Links on the way to `path` are followed: the caller chose that folder.
  static Result<Folder> Open(const std::filesystem::path& path);

  // The folder `name` in this one.
  [[nodiscard]] Result<Folder> Child(const std::string& name) const;
  // The same, made (0777 before the umask) when nothing is there.
  [[nodiscard]] Result<Folder> MakeChild(const std::string& name) const;
  // The folder reached through `names` one at a time (this one again when
  // there are none), each made when missing if `missing` says so. The error
  // starts with the names up to the one that failed ("a/b: it is a symbolic
  // link").
  enum class Missing { Refuse, Make };
  [[nodiscard]] Result<Folder> Descend(std::span<const std::string> names, Missing missing) const;
  // What `name` is; nothing when nothing is there.
  [[nodiscard]] Result<std::optional<EntryKind>> KindOf(const std::string& name) const;
  // The names of the entries in this folder, "." and ".." left out.
  [[nodiscard]] Result<std::vector<std::string>> Names() const;
  // The whole regular file `name`; more than `maxBytes` is FileTooLargeError.
  [[nodiscard]] Result<std::string> ReadFile(const std::string& name, std::size_t maxBytes) const;
  // Removes `name` and all it holds; a link is removed, never followed.
  // Nothing there is success. Windows removes no folder that a Folder still
  // holds: let those go first.
  [[nodiscard]] Status RemoveAll(const std::string& name) const;
  // Moves `name` to `toName` in `to`, where nothing is expected to be. Across
  // file systems it is copied (links as links, modes kept) and then removed.
  [[nodiscard]] Status MoveTo(const std::string& name, const Folder& to, const std::string& toName) const;

 private:
  explicit Folder(UniqueFd fd) : fd_(std::move(fd)) {}
  // This folder again, held by a handle of its own.
  [[nodiscard]] Result<Folder> Reopened() const;

  UniqueFd fd_;
};

}  // namespace velm::platform

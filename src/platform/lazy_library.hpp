#pragma once
// A shared library opened on first use. Mapping a library costs every run of
// velm at start-up, and most runs (help, completion, --version, most
// commands) never touch libcurl, libarchive or ICU; so velm defines the few
// functions it calls of each and forwards them to the real ones, found here.
#include <mutex>
#include <string>
#include <vector>

namespace velm::platform {

class LazyLibrary {
 public:
  // `names` are tried in order ("libcurl.so.4"). Nothing is opened yet.
  explicit LazyLibrary(std::vector<std::string> names) : names_(std::move(names)) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;
  // The library stays open for the life of the process: detached threads
  // may still be inside it while the process exits.
  ~LazyLibrary() = default;

  // The address of `symbol`; null when the library or the symbol cannot be
  // had (LoadError() says why).
  void* Find(const char* symbol);
  [[nodiscard]] std::string LoadError();

 private:
  void Open();

  const std::vector<std::string> names_;
  std::once_flag opened_;
  void* handle_ = nullptr;
  std::mutex missingMutex_;  // the error, which a missing symbol sets later
  std::string error_;
};

}  // namespace velm::platform

// Defines the C function `name` (as its library's header declares it) to
// call the real one of `library` (a LazyLibrary&), or to give `fallback`
// when that cannot be had. `params` and `args` are the parenthesised
// parameter and argument lists.
#define VELM_LAZY_FUNCTION(library, fallback, returns, name, params, args)  \
  extern "C" returns name params {                                          \
    using Real = returns(*) params;                                         \
    static const Real real = reinterpret_cast<Real>((library).Find(#name)); \
    if (real == nullptr) {                                                  \
      return fallback;                                                      \
    }                                                                       \
    return real args;                                                       \
  }

// libcurl, opened on first use instead of at start-up.
//
// libcurl brings some thirty shared libraries with it (TLS, HTTP/2, IDN,
// Kerberos, LDAP, ...), and mapping them costs every run of velm about 5 ms
// before main even starts. `velm --version`, help and completion never go
// online, so they should not pay that. This file defines the few libcurl
// functions velm calls; each forwards to the real one in libcurl.so.4, opened
// with dlopen the first time any of them runs.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

namespace {

struct CurlApi {
  std::string loadError;
  CURLcode (*globalInit)(long) = nullptr;
  CURL* (*easyInit)() = nullptr;
  void (*easyCleanup)(CURL*) = nullptr;
  CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  CURLcode (*easyPerform)(CURL*) = nullptr;
  const char* (*easyStrerror)(CURLcode) = nullptr;
  curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
  void (*slistFreeAll)(curl_slist*) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*urlCleanup)(CURLU*) = nullptr;
  CURLUcode (*urlSet)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  CURLUcode (*urlGet)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  void (*free)(void*) = nullptr;

  [[nodiscard]] bool Loaded() const { return loadError.empty(); }
};

template <class Function>
void Bind(void* library, const char* name, Function& slot, std::string& error) {
  // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
  slot = reinterpret_cast<Function>(dlsym(library, name));
  if (slot == nullptr && error.empty()) {
    error = std::string("libcurl lacks ") + name;
  }
}

CurlApi Load() {
  CurlApi api;
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    api.loadError = std::string("libcurl could not be loaded: ") + (reason != nullptr ? reason : "unknown reason");
    return api;
  }
  std::string& error = api.loadError;
  Bind(library, "curl_global_init", api.globalInit, error);
  Bind(library, "curl_easy_init", api.easyInit, error);
  Bind(library, "curl_easy_cleanup", api.easyCleanup, error);
  Bind(library, "curl_easy_setopt", api.easySetopt, error);
  Bind(library, "curl_easy_getinfo", api.easyGetinfo, error);
  Bind(library, "curl_easy_perform", api.easyPerform, error);
  Bind(library, "curl_easy_strerror", api.easyStrerror, error);
  Bind(library, "curl_slist_append", api.slistAppend, error);
  Bind(library, "curl_slist_free_all", api.slistFreeAll, error);
  Bind(library, "curl_url", api.url, error);
  Bind(library, "curl_url_cleanup", api.urlCleanup, error);
  Bind(library, "curl_url_set", api.urlSet, error);
  Bind(library, "curl_url_get", api.urlGet, error);
  Bind(library, "curl_free", api.free, error);
  return api;  // the library stays open for the life of the process
}

const CurlApi& Api() {
  static const CurlApi& api = *new CurlApi(Load());  // never unloaded: detached transfers may outlive main
  return api;
}

}  // namespace

#undef curl_easy_setopt
#undef curl_easy_getinfo

extern "C" {

CURLcode curl_global_init(long flags) { return Api().Loaded() ? Api().globalInit(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return Api().Loaded() ? Api().easyInit() : nullptr; }

void curl_easy_cleanup(CURL* handle) {
  if (Api().Loaded()) {
    Api().easyCleanup(handle);
  }
}

// Every option value is a long, a pointer or a curl_off_t: on the platforms
// velm builds for, each travels in one 64-bit argument slot, so it can be
// passed on unchanged whatever its type.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!Api().Loaded()) {
    return CURLE_FAILED_INIT;
  }
  va_list args;
  va_start(args, option);
  void* value = va_arg(args, void*);
  va_end(args);
  return Api().easySetopt(handle, option, value);
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!Api().Loaded()) {
    return CURLE_FAILED_INIT;
  }
  va_list args;
  va_start(args, info);
  void* destination = va_arg(args, void*);
  va_end(args);
  return Api().easyGetinfo(handle, info, destination);
}

CURLcode curl_easy_perform(CURL* handle) { return Api().Loaded() ? Api().easyPerform(handle) : CURLE_FAILED_INIT; }

const char* curl_easy_strerror(CURLcode code) {
  return Api().Loaded() ? Api().easyStrerror(code) : Api().loadError.c_str();
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return Api().Loaded() ? Api().slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (Api().Loaded()) {
    Api().slistFreeAll(list);
  }
}

CURLU* curl_url() { return Api().Loaded() ? Api().url() : nullptr; }

void curl_url_cleanup(CURLU* handle) {
  if (Api().Loaded()) {
    Api().urlCleanup(handle);
  }
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart part, const char* content, unsigned int flags) {
  return Api().Loaded() ? Api().urlSet(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart part, char** content, unsigned int flags) {
  return Api().Loaded() ? Api().urlGet(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_free(void* pointer) {
  if (Api().Loaded()) {
    Api().free(pointer);
  }
}

}  // extern "C"

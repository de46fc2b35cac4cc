#pragma once
// The libcurl pieces shared by single exchanges (http.cpp) and downloads
// (download.cpp): one owner per handle, and the TLS and protocol policy every
// transfer of velm follows.
#include <curl/curl.h>

#include <memory>
#include <string>

#include "platform/error.hpp"

namespace velm::net::curl {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// A fresh handle with the process-wide library initialised, certificate
// checks on, the CA bundle setting applied, only HTTP(S) allowed (redirects
// included) and no signals (transfers run on many threads).
Result<Easy> NewEasy();

// Appends one "Name: value" header; a failed allocation is an error.
Status AppendHeader(List& list, const std::string& line);

// The failure of a transfer as an error value. Time-outs are wrapped around
// the catalogue's TimeoutError so callers can tell them apart.
Error TransferError(CURLcode code, const char* detail, const std::string& what);

}  // namespace velm::net::curl

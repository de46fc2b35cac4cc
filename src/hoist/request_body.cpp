#include "hoist/request_body.hpp"

#include <charconv>
#include <cstdint>

namespace velm::hoist {

const Error BodyTooLargeError("the request body is too large");

RequestBody::RequestBody(const httplib::Request& request, const httplib::ContentReader* reader,
                         std::size_t limit)
    : reader_(reader),
      limit_(limit),
      announced_(request.has_header("Content-Length") || request.has_header("Transfer-Encoding")),
      chunked_(request.has_header("Transfer-Encoding")),
      length_(request.get_header_value("Content-Length")) {}

Result<std::string> RequestBody::Read() {
  if (!announced_) {
    return std::string();
  }
  if (reader_ == nullptr) {
    return Fail("this request cannot carry a body");
  }
  if (!chunked_) {
    std::uint64_t length = 0;
    const auto [end, failure] = std::from_chars(length_.data(), length_.data() + length_.size(), length);
    if (failure != std::errc() || end != length_.data() + length_.size()) {
      return Fail("the request's Content-Length is not a number");
    }
    if (length > limit_) {
      return Fail(BodyTooLargeError);
    }
  }
  std::string body;
  bool tooLarge = false;
  const bool complete = (*reader_)([&](const char* data, std::size_t size) {
    tooLarge = size > limit_ - body.size();
    if (!tooLarge) {
      body.append(data, size);
    }
    return !tooLarge;
  });
  if (tooLarge) {
    return Fail(BodyTooLargeError);
  }
  if (!complete) {
    return Fail("the request body could not be read");
  }
  consumed_ = true;
  return body;
}

}  // namespace velm::hoist

/*
 * Works out from the headers how a request's body is framed, then reads it into a string no longer
 * than the limit. The constructor only records a framing error; Read returns it before it touches
 * the reader. A body that is refused or breaks off never sets consumed_.
 */
#include "hoist/request_body.hpp"

#include <strings.h>

#include <charconv>

namespace velm::hoist {
namespace {

constexpr const char* kLength = "Content-Length";
constexpr const char* kEncoding = "Transfer-Encoding";

Result<std::uint64_t> ParseLength(const std::string& text) {
  std::uint64_t length = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), length);
  // from_chars stops at the first character that is no digit, so "12a" fails on `end`; a number
  // beyond 64 bits fails on `failure`.
  if (text.empty() || failure != std::errc() || end != text.data() + text.size()) {
    return Fail("the request's Content-Length is not a number");
  }
  return length;
}

}  // namespace

const Error BodyTooLargeError("the request body is too large");

RequestBody::RequestBody(const httplib::Request& request, const httplib::ContentReader* reader,
                         std::size_t limit)
    : reader_(reader),
      limit_(limit),
      announced_(request.has_header(kLength) || request.has_header(kEncoding)),
      chunked_(request.has_header(kEncoding)) {
  const std::size_t lengths = request.get_header_value_count(kLength);
  const std::size_t encodings = request.get_header_value_count(kEncoding);
  // Even equal lengths are refused: the body's end must not be open to two readings on a
  // connection that carries further requests.
  if (lengths > 1) {
    framing_ = Fail("the request has more than one Content-Length");
  } else if (lengths == 1 && encodings > 0) {
    framing_ = Fail("the request has both Content-Length and Transfer-Encoding");
  } else if (encodings > 1 ||
             (encodings == 1 && ::strcasecmp(request.get_header_value(kEncoding).c_str(), "chunked") != 0)) {
    framing_ = Fail("the request's Transfer-Encoding is not chunked alone");
  } else if (lengths == 1) {
    Result<std::uint64_t> length = ParseLength(request.get_header_value(kLength));
    if (length) {
      length_ = *length;
    } else {
      framing_ = Fail(length.error());
    }
  }
}

Result<std::string> RequestBody::Read() {
  if (!framing_) {
    return Fail(framing_.error());
  }
  if (!announced_) {
    return std::string();
  }
  if (reader_ == nullptr) {
    return Fail("this request cannot carry a body");
  }
  // A chunked body announces no length, so its size is checked piece by piece below.
  if (!chunked_ && length_ > limit_) {
    return Fail(BodyTooLargeError);
  }
  std::string body;
  bool tooLarge = false;
  const bool complete = (*reader_)([&](const char* data, std::size_t size) {
    // The body never exceeds the limit, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, a piece of 3 is refused whole.
    tooLarge = size > limit_ - body.size();
    if (!tooLarge) {
      body.append(data, size);
    }
    return !tooLarge;
  });
  // Checked before `complete`, because stopping the reader for size makes it report failure as
  // well.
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

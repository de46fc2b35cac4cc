#pragma once
// A request's body, read only when a route asks for it and never beyond a
// limit, whatever the request claims: a chunked body, one without a length,
// or a compressed one that would inflate far beyond what was sent.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hoist/httplib.hpp"
#include "platform/error.hpp"

namespace velm::hoist {

// The body is larger than the limit (413).
extern const Error BodyTooLargeError;

class RequestBody {
 public:
  // `reader` reads the body from the connection; without one (a method whose
  // body httplib does not expect) a body the request announces stays unread.
  RequestBody(const httplib::Request& request, const httplib::ContentReader* reader, std::size_t limit);

  // Whether the request says in one way only where its body ends: a single
  // Content-Length of digits, or Transfer-Encoding: chunked alone. Any other
  // request is refused whole, since whoever sent or relayed it may have read
  // its body, and the request behind it, otherwise than we would.
  [[nodiscard]] const Status& Framing() const { return framing_; }

  // The whole body, decoded as its Content-Encoding says. A request that
  // announces no body (neither Content-Length nor Transfer-Encoding) has an
  // empty one.
  Result<std::string> Read();

  // Whether bytes of the body may still wait on the connection, so that the
  // next request on it could not be told apart from them.
  [[nodiscard]] bool LeftUnread() const { return announced_ && !consumed_; }

 private:
  const httplib::ContentReader* reader_;
  std::size_t limit_;
  bool announced_;
  bool chunked_;
  std::uint64_t length_ = 0;
  Status framing_;
  bool consumed_ = false;
};

}  // namespace velm::hoist

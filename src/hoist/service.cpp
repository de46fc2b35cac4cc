/*
 * Answers the hoist's HTTP requests. The constructor points every registered method at Dispatch,
 * which judges the body's framing, then lets Admit check host and origin, and Route picks the
 * handler. The POST handlers read the body, decode it and fill in the response, turning a failure
 * of either step into a JSON error. A RequestBody made for the single request travels down this
 * path, so that once the handlers are done Dispatch can tell whether the connection may be kept.
 * The usage session is shared by the handlers of different requests.
 */
#include "hoist/service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/logger.hpp"
#include "hoist/http_server.hpp"
#include "hoist/policy.hpp"
#include "hoist/request_body.hpp"
#include "hoist/wire.hpp"
#include "term/tasks.hpp"
#include "text/printable.hpp"

namespace velm::hoist {
namespace {

using httplib::Request;
using httplib::Response;

constexpr std::string_view kJson = "application/json; charset=utf-8";
// Compared with the whole stub, so a longer text that merely contains it is logged as an unknown
// error.
constexpr std::string_view kBindingsStub = "could-not-locate-bindings-file";

// The check-ins the application reports, each also the session's metadata key.
constexpr std::array<std::string_view, 6> kCheckIns = {
    "check-in:window:deferred",     "check-in:window:immediate",     "check-in:transport:deferred",
    "check-in:transport:immediate", "check-in:application:deferred", "check-in:application:immediate",
};

void Acknowledge(Response& response) {
  response.status = 200;
  response.set_content(R"({"received":true,"status":200})", std::string(kJson));
}

// An oversized body gives 413; framing, reading and decoding failures otherwise give 400.
void Reject(Response& response, const Error& error) {
  response.status = error.Is(BodyTooLargeError) ? 413 : 400;
  const nlohmann::json body = {{"error", error.Text()}};
  // By default dump() throws on text that is not valid UTF-8. Replacing the bad bytes keeps a
  // faulty request at its 400 instead of turning it into a 500.
  response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       std::string(kJson));
}

void healthRoute(Response& response) {
  core::Logger::Println("Received health check request, responded OK");
  response.set_content("OK", "text/plain; charset=utf-8");
}

void analyticsRoute(core::UsageSession* session, RequestBody& body, Response& response) {
  const Result<std::string> text = body.Read();
  if (!text) {
    Reject(response, text.error());
    return;
  }
  Result<AnalyticsWireFormat> checkIn = DecodeAnalytics(*text);
  if (!checkIn) {
    Reject(response, checkIn.error());
    return;
  }
  // An unknown type is still acknowledged but not recorded, so a client can set no metadata keys
  // beyond those listed in kCheckIns.
  if (session != nullptr && std::ranges::find(kCheckIns, checkIn->type) != kCheckIns.end()) {
    session->SetMetadata(checkIn->type, true);
  }
  Acknowledge(response);
}

void errorRoute(RequestBody& body, Response& response) {
  const Result<std::string> text = body.Read();
  if (!text) {
    Reject(response, text.error());
    return;
  }
  Result<WireError> record = DecodeWireError(*text);
  if (!record) {
    Reject(response, record.error());
    return;
  }
  if (record->stub == kBindingsStub) {
    Acknowledge(response);
    const auto package = record->metadata.find("package");
    // The package name comes from the request, hence Printable; without a "package" entry the
    // message is printed with a blank name.
    term::printUnsuccessfulTask(
        fmt::format("Native package {} was not installed correctly. Please exit and run velm "
                    "install-native-deps to resolve.",
                    package == record->metadata.end() ? std::string() : text::Printable(package->second)));
    return;
  }
  core::Logger::Println("Received an error of unknown type", Describe(*record));
  Acknowledge(response);
}

// Method and path must both match exactly: a GET of /analytics ends in 404 just as an unknown path
// does, with its body left unread.
void Route(core::UsageSession* session, const Request& request, RequestBody& body, Response& response) {
  if (request.method == "GET" && request.path == "/health") {
    healthRoute(response);
  } else if (request.method == "POST" && request.path == "/analytics") {
    analyticsRoute(session, body, response);
  } else if (request.method == "POST" && request.path == "/error") {
    errorRoute(body, response);
  } else {
    response.status = 404;
  }
}

// The caller's own origin is echoed, so the answer differs by origin; Vary keeps a cache from
// handing one origin's answer to another.
void AllowOrigin(Response& response, const std::string& origin) {
  response.set_header("Access-Control-Allow-Origin", origin);
  response.set_header("Vary", "Origin");
}

// The loopback-host check, then the cross-origin layer, then the routes.
void Admit(core::UsageSession* session, const Request& request, RequestBody& body, Response& response) {
  const std::string host = request.get_header_value("Host");
  // get_header_value gives the first value, or empty text when there is none. Counting as well
  // refuses a request with two Host headers, whose second value would otherwise go unchecked.
  if (request.get_header_value_count("Host") != 1 || !IsLoopbackHost(host)) {
    response.status = 403;
    return;
  }
  const std::string origin = request.get_header_value("Origin");
  switch (ClassifyOrigin(request.method, host, origin)) {
    case CrossOrigin::NotCrossOrigin:
      break;
    // The route must not run here: without the allow header a browser merely hides the answer,
    // while a recorded check-in would stay recorded.
    case CrossOrigin::Refused:
      response.status = 403;
      return;
    // A preflight asks about a later request, so it is answered here with no body and does not
    // reach a route.
    case CrossOrigin::Preflight:
      AllowOrigin(response, origin);
      response.set_header("Access-Control-Allow-Methods", std::string(kAllowedMethods));
      response.set_header("Access-Control-Allow-Headers", std::string(kAllowedHeaders));
      response.status = 204;
      return;
    case CrossOrigin::Allowed:
      // Set before the route runs, so that the page can also read a 400, 404 or 413. Recover
      // leaves this header in place, which makes a 500 readable too.
      AllowOrigin(response, origin);
      break;
  }
  Route(session, request, body, response);
}

// An exception_ptr cannot be inspected directly; rethrowing it is how its type and text are
// reached.
std::string FailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "a failure that is not an exception";
  }
}

// A handler that fails unexpectedly costs its request a 500, not the hoist.
void Recover(const Request& request, Response& response, const std::exception_ptr& failure) {
  // The handler may have filled in part of its answer before it failed, so the status, body and
  // content type are put back.
  response.status = 500;
  response.body.clear();
  response.headers.erase("Content-Type");
  const std::string line = fmt::format("[Recovery] {} {} failed: {}\n", text::Printable(request.method),
                                       text::Printable(request.path), text::Printable(FailureText(failure)));
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Windows' C runtime buffers standard error that is not a console.
  std::fflush(stderr);
}

void Dispatch(core::UsageSession* session, const Request& request, const httplib::ContentReader* reader,
              Response& response) {
  // Declared outside the try block so that LeftUnread can still be asked after a handler has
  // thrown.
  RequestBody body(request, reader, kMaxBodyBytes);
  if (!body.Framing()) {
    Reject(response, body.Framing().error());
    // Where the next request would begin is as unsure as where this body ends.
    response.set_header("Connection", "close");
    return;
  }
  try {
    Admit(session, request, body, response);
  } catch (...) {
    Recover(request, response, std::current_exception());
  }
  // What is left of an unread body would be taken for the next request.
  if (body.LeftUnread()) {
    // For example, a POST with a 5-byte body to an unknown path gets its 404 with those 5 bytes
    // still waiting.
    response.set_header("Connection", "close");
  }
}

}  // namespace

Service::Service(std::shared_ptr<core::UsageSession> session, ConnectionLimits limits)
    : server_(std::make_unique<HttpServer>(limits)) {
  // The same limit is given to httplib and to each RequestBody; change them together through
  // kMaxBodyBytes.
  server_->set_payload_max_length(kMaxBodyBytes);
  // Every request goes through Dispatch, so the layers see unknown paths too,
  // and bodies are read only when a route wants them (httplib hands a reader
  // to handlers of methods that carry a body). httplib only reads the request
  // line and headers, and writes the answer.
  const auto withoutBody = [session](const Request& request, Response& response) {
    Dispatch(session.get(), request, nullptr, response);
  };
  const auto withBody = [session](const Request& request, Response& response,
                                  const httplib::ContentReader& reader) {
    // The reader's address is good for this call alone, which suffices because Dispatch finishes
    // with the body before it returns.
    Dispatch(session.get(), request, &reader, response);
  };
  constexpr const char* kAnyPath = ".*";
  server_->Get(kAnyPath, withoutBody);
  server_->Options(kAnyPath, withoutBody);
  // DELETE may come with or without a body, so it is registered once for each handler type; the
  // explicit types select the overload.
  server_->Delete(kAnyPath, httplib::Server::Handler(withoutBody));
  server_->Post(kAnyPath, withBody);
  server_->Put(kAnyPath, withBody);
  server_->Patch(kAnyPath, withBody);
  server_->Delete(kAnyPath, httplib::Server::HandlerWithContentReader(withBody));
}

// Defined here, where HttpServer is a complete type; the header only declares it, and unique_ptr
// could not delete it there.
Service::~Service() = default;

Status Service::Serve(LoopbackListener listener) {
  // Read before the listener is moved away, since the error text below still needs the port.
  const int port = listener.Port();
  if (Status served = server_->ServeOn(std::move(listener)); !served) {
    return Fail(Error::Wrap(fmt::format("the hoist on 127.0.0.1:{} stopped: {}", port, served.error().Text()),
                            served.error()));
  }
  return {};
}

bool Service::IsServing() const {
  return server_->IsServing();
}

void Service::Stop() {
  server_->Stop();
}

}  // namespace velm::hoist

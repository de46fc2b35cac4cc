/*
 * Turns captured errors, messages and escaped exceptions into Sentry event JSON and frames the
 * finished event as envelope text. ExceptionEvent, MessageEvent and PanicEvent build the part that
 * depends on what was captured; CompleteEvent then adds identity, release and scope data to the
 * same object. BuildEnvelope comes last, because it reads the event_id that CompleteEvent sets. No
 * state is kept between calls, and the envelope's text goes through SafeDump, so invalid UTF-8
 * cannot make serialising throw.
 */
#include "crash/event.hpp"

#include <cxxabi.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <random>
#include <typeinfo>

#include "crash/stacktrace.hpp"
#include "platform/system.hpp"
#include "platform/thread_id.hpp"

namespace velm::crash {
namespace {

// Failures outside Error carry no stub; Sentry still wants a type to group by.
constexpr const char* kPlainErrorType = "error";
constexpr const char* kUnknownFailure = "unknown failure";

nlohmann::json ExceptionValue(std::string type, std::string value) {
  return {{"type", std::move(type)}, {"value", std::move(value)}};
}

// Oldest first, as Sentry orders chained exceptions: the deepest cause leads
// and `error` itself comes last.
nlohmann::json ErrorChain(const Error& error) {
  nlohmann::json values = nlohmann::json::array();
  for (const Error* current = &error; current != nullptr; current = current->Cause()) {
    const std::string type = current->Stub().empty() ? kPlainErrorType : current->Stub();
    // Each cause goes in front of what is already there: for A caused by B caused by C the array
    // grows [A], [B, A], [C, B, A]. It always holds at least `error` itself, which
    // ExceptionPayload relies on.
    values.insert(values.begin(), ExceptionValue(type, current->Text()));
  }
  return values;
}

// Has an answer only while a handler is running, so DescribeFailure calls it inside its catch
// (...) block; a null type gives "unknown".
std::string CurrentExceptionTypeName() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  return type != nullptr ? Demangle(type->name()) : std::string("unknown");
}

nlohmann::json DescribeFailure(const std::exception_ptr& failure) {
  if (!failure) {
    return nlohmann::json::array({ExceptionValue("unknown", kUnknownFailure)});
  }
  // An exception_ptr cannot be inspected directly, so it is thrown again here and sorted by
  // handler. Panic is tried first so that its Error keeps the whole cause chain.
  try {
    std::rethrow_exception(failure);
  } catch (const Panic& panic) {
    return ErrorChain(panic.error());
  } catch (const std::exception& exception) {
    return nlohmann::json::array({ExceptionValue(Demangle(typeid(exception).name()), exception.what())});
  } catch (...) {
    return nlohmann::json::array({ExceptionValue(CurrentExceptionTypeName(), kUnknownFailure)});
  }
}

nlohmann::json ExceptionPayload(nlohmann::json values, nlohmann::json stacktrace) {
  // back() needs a non-empty array, which ErrorChain and every branch of DescribeFailure provide.
  // The trace lands on the last value, the outermost error, not on its causes.
  values.back()["stacktrace"] = std::move(stacktrace);
  return {{"values", std::move(values)}};
}

nlohmann::json BreadcrumbJson(const Breadcrumb& breadcrumb) {
  return {{"timestamp", Rfc3339(breadcrumb.timestamp)},
          {"category", breadcrumb.category},
          {"message", breadcrumb.message},
          {"level", LevelName(breadcrumb.level)}};
}

nlohmann::json UserJson(const User& user) {
  nlohmann::json json = nlohmann::json::object();
  const std::array<std::pair<const char*, const std::string*>, 3> fields{
      {{"id", &user.id}, {"email", &user.email}, {"username", &user.username}}};
  for (const auto& [key, value] : fields) {
    if (!value->empty()) {
      json[key] = *value;
    }
  }
  return json;
}

}  // namespace

std::string LevelName(Level level) {
  switch (level) {
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warning:
      return "warning";
    case Level::Error:
      return "error";
    case Level::Fatal:
      return "fatal";
  }
  return "error";
}

std::string Rfc3339(std::chrono::system_clock::time_point time) {
  // floor, not truncation, keeps the remainder between 0 and 999 even before 1970: -0.25 s becomes
  // second -1 plus 750 ms.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time - seconds).count();
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z",
                     fmt::gmtime(std::chrono::system_clock::to_time_t(seconds)), millis);
}

std::string NewEventId() {
  std::random_device source;
  std::string id;
  for (int word = 0; word < 4; ++word) {
    // Zero padding keeps each word at eight digits: 0x1f becomes 0000001f.
    id += fmt::format("{:08x}", static_cast<std::uint32_t>(source()));
  }
  return id;
}

nlohmann::json ExceptionEvent(const Error& error, nlohmann::json stacktrace) {
  return {{"level", LevelName(Level::Error)},
          {"exception", ExceptionPayload(ErrorChain(error), std::move(stacktrace))}};
}

nlohmann::json MessageEvent(const std::string& message, nlohmann::json stacktrace) {
  nlohmann::json event = {{"level", LevelName(Level::Info)}, {"message", {{"formatted", message}}}};
  if (!stacktrace.is_null()) {
    const nlohmann::json thread = {{"id", platform::CurrentThreadId()},
                                   {"current", true},
                                   {"crashed", false},
                                   {"stacktrace", std::move(stacktrace)}};
    event["threads"] = {{"values", nlohmann::json::array({thread})}};
  }
  return event;
}

nlohmann::json PanicEvent(const std::exception_ptr& failure, nlohmann::json stacktrace) {
  nlohmann::json values = DescribeFailure(failure);
  values.back()["mechanism"] = {{"type", "panic"}, {"handled", false}};
  return {{"level", LevelName(Level::Fatal)},
          {"exception", ExceptionPayload(std::move(values), std::move(stacktrace))}};
}

void CompleteEvent(nlohmann::json& event, const Scope& scope, const std::string& release) {
  event["event_id"] = NewEventId();
  event["timestamp"] = Rfc3339(std::chrono::system_clock::now());
  event["platform"] = "native";
  if (!release.empty()) {
    event["release"] = release;
  }
  event["tags"] = scope.Tags();
  event["extra"] = scope.Extras();
  // UserJson skips empty fields, so a user with none set yields {} and no "user" key is written.
  if (nlohmann::json user = UserJson(scope.GetUser()); !user.empty()) {
    event["user"] = std::move(user);
  }
  nlohmann::json breadcrumbs = nlohmann::json::array();
  for (const Breadcrumb& breadcrumb : scope.Breadcrumbs()) {
    breadcrumbs.push_back(BreadcrumbJson(breadcrumb));
  }
  event["breadcrumbs"] = {{"values", std::move(breadcrumbs)}};
  event["contexts"] = {{"os", {{"name", platform::OsName()}}}};
}

std::string BuildEnvelope(const nlohmann::json& event, const Dsn& dsn,
                          std::chrono::system_clock::time_point sentAt) {
  const nlohmann::json header = {
      {"event_id", event.at("event_id")}, {"dsn", dsn.text}, {"sent_at", Rfc3339(sentAt)}};
  // Dumped before the item header, because the length there counts the payload's bytes after any
  // replacement; an é counts as two.
  const std::string payload = SafeDump(event);
  const nlohmann::json itemHeader = {{"type", "event"}, {"length", payload.size()}};
  return SafeDump(header) + "\n" + SafeDump(itemHeader) + "\n" + payload;
}

std::string SafeDump(const nlohmann::json& value) {
  // Indent -1 puts everything on one line, and line breaks inside strings are escaped, so a header
  // can never spill onto a second line.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velm::crash

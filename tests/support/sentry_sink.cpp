/*
 * Serves an HTTP endpoint that parses each posted envelope into a header and its items, stores it,
 * and answers as the test has asked. A handler records the envelope before it holds the reply, so
 * a test can see a report whose sender is still waiting. mutex_ guards the stored envelopes, the
 * reply settings and the closing flag, while changed_ wakes both tests waiting for events and
 * handlers holding a reply.
 */
#include "support/sentry_sink.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace velm::testing {
namespace {

std::string Lowercase(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Malformed text gives nullopt rather than an exception; the literal null parses to a JSON null,
// which still counts as a value.
std::optional<nlohmann::json> ParseJson(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    return std::nullopt;
  }
  return value;
}

// The next line of `body` from `position` on, without its line feed.
std::string_view NextLine(std::string_view body, std::size_t& position) {
  // A last line without a line feed ends at body.size(), and the position is capped there too: for
  // "a\nb" it goes 0, 2, 3.
  const std::size_t end = std::min(body.find('\n', position), body.size());
  const std::string_view line = body.substr(position, end - position);
  position = std::min(end + 1, body.size());
  return line;
}

// An item's payload: `length` bytes when its header gives one, else a line.
std::string_view NextPayload(std::string_view body, const nlohmann::json& itemHeader, std::size_t& position) {
  if (!itemHeader.contains("length")) {
    return NextLine(body, position);
  }
  const std::size_t length = itemHeader["length"].get<std::size_t>();
  if (position + length > body.size()) {
    throw std::out_of_range("item longer than the envelope");
  }
  const std::string_view payload = body.substr(position, length);
  position += length;
  // The line feed after a counted payload is optional, since the last item may end the body
  // without one.
  if (position < body.size() && body[position] == '\n') {
    ++position;
  }
  return payload;
}

std::optional<SentryEnvelope> ParseEnvelope(std::string_view body) {
  SentryEnvelope envelope;
  std::size_t position = 0;
  std::optional<nlohmann::json> header = ParseJson(NextLine(body, position));
  if (!header) {
    return std::nullopt;
  }
  envelope.header = std::move(*header);
  while (position < body.size()) {
    std::optional<nlohmann::json> itemHeader = ParseJson(NextLine(body, position));
    // One bad item rejects the whole envelope, and so does a blank line, as empty text is not
    // JSON. Requiring an object here lets EventPayloads call value() on the header, which throws
    // for other JSON types.
    if (!itemHeader || !itemHeader->is_object()) {
      return std::nullopt;
    }
    std::optional<nlohmann::json> payload = ParseJson(NextPayload(body, *itemHeader, position));
    if (!payload) {
      return std::nullopt;
    }
    envelope.items.push_back(SentryItem{std::move(*itemHeader), std::move(*payload)});
  }
  return envelope;
}

// Callers pass envelopes_ and must hold mutex_ during the call; the payloads are copied out.
std::vector<nlohmann::json> EventPayloads(const std::vector<SentryEnvelope>& envelopes) {
  std::vector<nlohmann::json> events;
  for (const SentryEnvelope& envelope : envelopes) {
    for (const SentryItem& item : envelope.items) {
      if (item.header.value("type", "") == "event") {
        events.push_back(item.payload);
      }
    }
  }
  return events;
}

}  // namespace

std::string SentryEnvelope::RequestHeader(const std::string& name) const {
  const auto found = requestHeaders.find(Lowercase(name));
  return found == requestHeaders.end() ? std::string() : found->second;
}

SentrySink::SentrySink() : server_(std::make_unique<httplib::Server>()) {
  // Clients close after each report; a short keep-alive lets stop() return
  // quickly if one does not.
  server_->set_keep_alive_timeout(1);
  server_->Post(R"(/api/([^/]+)/envelope/)",
                [this](const httplib::Request& request, httplib::Response& response) {
                  std::optional<SentryEnvelope> envelope;
                  try {
                    envelope = ParseEnvelope(request.body);
                  } catch (const std::exception&) {
                    envelope.reset();
                  }
                  if (!envelope) {
                    response.status = 400;
                    return;
                  }
                  envelope->project = request.matches[1];
                  for (const auto& [name, value] : request.headers) {
                    envelope->requestHeaders[Lowercase(name)] = value;
                  }
                  Record(std::move(*envelope));
                  response.status = HoldReply();
                  response.set_content("{}", "application/json");
                });
  port_ = listener_.Start(*server_, "the Sentry sink");
}

SentrySink::~SentrySink() {
  {
    // Setting the flag under the lock keeps a handler from missing the wake-up between testing it
    // and going to sleep. This has to precede Stop(), as a held handler would still occupy a
    // server thread.
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  listener_.Stop();
}

std::string SentrySink::Dsn() const {
  return fmt::format("http://publickey@127.0.0.1:{}/42", port_);
}

std::vector<SentryEnvelope> SentrySink::Envelopes() const {
  const std::lock_guard lock(mutex_);
  return envelopes_;
}

std::vector<nlohmann::json> SentrySink::Events() const {
  const std::lock_guard lock(mutex_);
  return EventPayloads(envelopes_);
}

bool SentrySink::WaitForEvents(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Counts events rather than envelopes, and returns at once when enough are already stored.
  return changed_.wait_for(lock, limit, [&] { return EventPayloads(envelopes_).size() >= count; });
}

void SentrySink::AnswerAfter(std::chrono::milliseconds delay) {
  const std::lock_guard lock(mutex_);
  reply_ = Reply{.delay = delay};
}

void SentrySink::AnswerNever() {
  const std::lock_guard lock(mutex_);
  reply_ = Reply{.never = true};
}

void SentrySink::AnswerWithStatus(int status) {
  const std::lock_guard lock(mutex_);
  // Replacing the whole Reply resets the other settings, so AnswerWithStatus(503) after
  // AnswerNever() answers later requests without a wait.
  reply_ = Reply{.status = status};
}

void SentrySink::Record(SentryEnvelope envelope) {
  {
    const std::lock_guard lock(mutex_);
    envelopes_.push_back(std::move(envelope));
  }
  changed_.notify_all();
}

int SentrySink::HoldReply() {
  std::unique_lock lock(mutex_);
  // The copy fixes the answer for this request even if a test changes reply_ during the wait.
  // Waiting releases mutex_, so other envelopes can still be recorded, and closing_ cuts either
  // wait short.
  const Reply reply = reply_;
  if (reply.never) {
    changed_.wait(lock, [&] { return closing_; });
  } else if (reply.delay.count() > 0) {
    changed_.wait_for(lock, reply.delay, [&] { return closing_; });
  }
  return reply.status;
}

}  // namespace velm::testing

/*
 * Lists the stored sessions, builds one GraphQL mutation that uploads a batch of them, and deletes
 * those the server confirmed. Each session is sent under the alias "session" plus its id; the
 * response reports under the same alias, which is turned back into the store key. A session not
 * answered with "ok" stays in the store and can be listed again.
 */
#include "analytics/upload.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

namespace velm::analytics {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

struct CodePoint {
  char32_t value;
  std::size_t length;  // in bytes
};

// The code point that `text` starts with; nothing when the bytes there are
// not well-formed UTF-8 (overlong forms and surrogates included).
std::optional<CodePoint> DecodeUtf8(std::string_view text) {
  struct Form {
    unsigned char leadMask;
    unsigned char leadBits;
    std::size_t length;
    char32_t smallest;
  };
  // The top bits of the lead byte choose the form: 0xE2 & 0xF0 is 0xE0, so three bytes are read
  // and E2 82 AC gives 0x20AC. `smallest` is the least value that needs the length, which exposes
  // overlong forms: C0 80 decodes to 0, below 0x80.
  static constexpr std::array<Form, 4> kForms{
      {{0x80, 0x00, 1, 0}, {0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}}};
  // `text` must not be empty, which the loop in QuoteGraphQLString ensures.
  const auto lead = static_cast<unsigned char>(text.front());
  for (const Form& form : kForms) {
    if ((lead & form.leadMask) != form.leadBits) {
      continue;
    }
    if (text.size() < form.length) {
      return std::nullopt;
    }
    char32_t value = lead & static_cast<unsigned char>(~form.leadMask);
    for (std::size_t index = 1; index < form.length; ++index) {
      const auto next = static_cast<unsigned char>(text[index]);
      if ((next & 0xC0) != 0x80) {
        return std::nullopt;
      }
      value = (value << 6) | (next & 0x3F);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (value < form.smallest || value > 0x10FFFF || surrogate) {
      return std::nullopt;
    }
    return CodePoint{value, form.length};
  }
  // Reached when the lead byte is a continuation byte (0x80 to 0xBF) or is 0xF8 or above.
  return std::nullopt;
}

// `text` in double quotes with control characters escaped, fit for a
// one-line message whatever the file or the server put there.
std::string Quoted(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

// Control characters of either range, and the line and paragraph separators,
// which some readers take for line breaks.
bool Unprintable(char32_t value) {
  return value < 0x20 || (value >= 0x7F && value <= 0x9F) || value == 0x2028 || value == 0x2029;
}

// The alias "session<ID>" names the store key "session:<ID>".
std::string StoreKeyOfAlias(const std::string& alias) {
  constexpr std::string_view kWord = "session";
  const std::size_t word = alias.find(kWord);
  if (word == std::string::npos) {
    return alias;
  }
  // "session42" is split after the word and becomes "session:42", the form SessionKey writes.
  const std::size_t rest = word + kWord.size();
  return alias.substr(0, rest) + ":" + alias.substr(rest);
}

}  // namespace

Result<std::vector<std::shared_ptr<CommandSession>>> ListStoredSessions(
    const core::SessionStore& store, const std::set<std::string>& leftOut) {
  std::vector<std::shared_ptr<CommandSession>> sessions;
  for (const std::string& key : store.Keys()) {
    if (leftOut.contains(key)) {
      continue;
    }
    const std::optional<std::string> text = store.Get(key);
    if (!text) {
      continue;  // deleted since the keys were listed
    }
    Result<std::shared_ptr<CommandSession>> session = CommandSession::Decode(*text);
    // One unreadable record fails the whole listing, and the message names its key.
    if (!session) {
      return Fail(Error::Wrap(fmt::format("stored session {}: {}", Quoted(key), session.error().Text()),
                              session.error()));
    }
    // The alias is made from the id inside the record, and confirmation rebuilds the key from the
    // alias. If the two differed, an "ok" would delete some other key and leave this entry in
    // place.
    if (SessionKey((*session)->SessionID()) != key) {
      return Fail(
          fmt::format("stored session {} carries the session id {}", Quoted(key), (*session)->SessionID()));
    }
    sessions.push_back(std::move(*session));
  }
  return sessions;
}

std::string generateQueryForBatchUploadingOfSessions(
    std::span<const std::shared_ptr<CommandSession>> sessions) {
  std::string mutation = "mutation {\n";
  for (const std::shared_ptr<CommandSession>& session : sessions) {
    // GraphQL needs distinct aliases to call the same field several times with different
    // arguments, so the ids in a batch must differ.
    mutation += fmt::format("session{}: uploadSession(sessionData: {})\n", session->SessionID(),
                            QuoteGraphQLString(session->CompactJson()));
  }
  mutation += "}";
  return mutation;
}

std::string QuoteGraphQLString(std::string_view text) {
  std::string quoted = "\"";
  while (!text.empty()) {
    const std::optional<CodePoint> point = DecodeUtf8(text);
    // A malformed sequence uses up one byte only, so decoding resumes at the very next byte and
    // each bad byte gets its own replacement.
    const std::size_t length = point ? point->length : 1;
    const char32_t value = point ? point->value : kReplacementCharacter;
    if (value == '"' || value == '\\') {
      quoted.push_back('\\');
      quoted.push_back(static_cast<char>(value));
    } else if (!point || Unprintable(value)) {
      quoted += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(value));
    } else {
      quoted.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  quoted.push_back('"');
  return quoted;
}

Status ConfirmUploadedSessions(core::SessionStore& store, const nlohmann::json& data) {
  if (!data.is_null() && !data.is_object()) {
    return Fail("decoding response: \"data\" is not an object");
  }
  // Keys are gathered first and deleted once every member has passed the check, so a malformed
  // response leaves the store as it was. Null data has no members and confirms nothing.
  std::vector<std::string> confirmed;
  for (const auto& [name, value] : data.items()) {
    if (!value.is_null() && !value.is_string()) {
      return Fail(fmt::format("decoding response: \"data\" member {} is not text", Quoted(name)));
    }
    if (value == "ok") {
      confirmed.push_back(StoreKeyOfAlias(name));
    }
  }
  for (const std::string& key : confirmed) {
    store.Delete(key);
  }
  return store.Save();
}

}  // namespace velm::analytics

#pragma once
// The parts of the session upload that need no network: the sessions to send,
// the mutation that carries them, and what the service's reply confirms.
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/session.hpp"
#include "core/session_store.hpp"
#include "platform/error.hpp"

namespace velm::analytics {

// Every stored session but those under `leftOut`, in key order. A stored value that cannot be decoded,
// or that carries another session's id than its key, fails the listing with
// that error: sending it would make an alias the reply cannot confirm.
Result<std::vector<std::shared_ptr<CommandSession>>> ListStoredSessions(
    const core::SessionStore& store, const std::set<std::string>& leftOut = {});

// "mutation {\n", then per session, in the order given,
// "session<ID>: uploadSession(sessionData: \"<compact JSON, quoted>\")\n",
// then "}".
std::string generateQueryForBatchUploadingOfSessions(
    std::span<const std::shared_ptr<CommandSession>> sessions);

// `text` as a GraphQL string: in double quotes, with a backslash before every
// double quote and backslash, and characters that do not print as \u escapes.
std::string QuoteGraphQLString(std::string_view text);

// Applies the "data" of an upload reply and saves the store. Every member
// whose value is exactly "ok" deletes the key made by replacing the first
// "session" of its name with "session:"; null and other texts leave theirs.
// A member that is neither text nor null fails the whole reply, and nothing
// is deleted.
Status ConfirmUploadedSessions(core::SessionStore& store, const nlohmann::json& data);

}  // namespace velm::analytics

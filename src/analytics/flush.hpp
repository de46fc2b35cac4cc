#pragma once
// Sending the stored sessions to the Vorn service: in the background at the
// start of a command and, after a long one, at its end; the process waits
// for the latest upload before it exits. Nothing is sent without a valid
// login, without a network, or under DO_NOT_TRACK.
#include <memory>
#include <span>

#include "analytics/session.hpp"
#include "core/session_store.hpp"
#include "platform/error.hpp"
#include "promise/promise.hpp"

namespace velm::analytics {

// Whether the network answers: one GET to the root of the production
// registry (the built-in address, whatever the `registry` setting says),
// asked once per run. Any HTTP status means online; no answer means offline.
bool isOnline();

// Starts an upload of every stored session and makes it the run's latest.
// It resolves true when sessions were sent and the reply applied, false when
// nothing was sent (not logged in, offline, nothing stored, DO_NOT_TRACK),
// and is rejected when the store cannot be read or the sending fails.
Promise<bool> flushSessions();

// Waits for the latest upload of this run, as long as it takes, and gives
// its error; nothing when none was started.
Status blockOnFlush();

// Sends `sessions` in one mutation with the stored token, then deletes from
// `store` every session the reply confirms with "ok" and saves it. A failed
// request or a reply that cannot be read changes nothing.
Status sendBatchOfSessionsToServer(core::SessionStore& store,
                                   std::span<const std::shared_ptr<CommandSession>> sessions);

}  // namespace velm::analytics

#pragma once
// The usage session of one invocation: opened before the command with the
// facts of the machine, the developer's tools and the project, and stored in
// sessions.json when the run ends. Paths, the repository's address and the
// product name are recorded only as digests.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "analytics/session.hpp"
#include "core/app.hpp"
#include "platform/error.hpp"

namespace velm::analytics {

// The id of this process's session: the time the process started, in
// milliseconds since the epoch.
std::uint64_t ProcessSessionID();

// sessions.json in the first configuration folder.
Result<std::filesystem::path> getSessionStoreLocation();
// Gives `app` the store at getSessionStoreLocation(); without a
// configuration folder there is none, and the error says so.
Status openSessionStore(core::App& app);

// Starts asking node and yarn for their versions and git for the origin of
// the repository in `workingDirectory`, all at the same time and without
// waiting: startSession and the start-up checks take the answers later.
void askToolsInBackground(const std::filesystem::path& workingDirectory);

// A new session of `invokedAs` in `workingDirectory`, with every fact that
// could be had (a fact that cannot is left empty), the session metadata, and
// the crash-report scope tagged with the same channels and tool versions.
// Before the command has made its project (`projectExists` false) no
// product name is recorded.
std::shared_ptr<CommandSession> startSession(const std::string& invokedAs,
                                             const std::filesystem::path& workingDirectory,
                                             bool projectExists);

// Ends `session` now and stores it in the App's store, under the first id
// from its own that no other process has stored. Failures are printed.
void endSession(CommandSession& session);

// Whether a session that lasted `durationMillis` is uploaded at the end of
// its own run: one of more than 10 seconds would otherwise wait for the next
// run, which may be days away.
bool uploadsAtEnd(std::uint64_t durationMillis);
// endSession, then, for a session that uploadsAtEnd, an upload that becomes
// the run's latest.
void closeSession(CommandSession& session);

// The `machine-id` setting; the first run makes one and saves it.
std::string getMachineID();
// The digest of the repository's origin address as git prints it (final line
// break included), or empty: no git, no repository, no origin, or no answer
// within 2 seconds.
std::string getRepositoryID(const std::filesystem::path& workingDirectory);
// The digest of the project's "productName" (of the empty text when it has
// none), or empty when there is no package.json object to read.
std::string getProductNameID(const std::filesystem::path& workingDirectory);

}  // namespace velm::analytics

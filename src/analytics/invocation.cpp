/*
 * Follows one run of velm from start to end as a session record. openSessionStore gives the App
 * its store, askToolsInBackground starts the slow questions early, and startSession collects their
 * answers with facts about the machine and the project into a CommandSession. closeSession then
 * has endSession fix the duration and save the record, and starts an upload when the run was long.
 * The store should be open before the first call of askToolsInBackground, since the background
 * preparation picks it up once. Facts that cannot be found are recorded as empty strings or a
 * placeholder, so they do not stop the command.
 */
#include "analytics/invocation.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <system_error>

#include "analytics/flush.hpp"
#include "analytics/identifiers.hpp"
#include "analytics/machine.hpp"
#include "checks/tools.hpp"
#include "config/files.hpp"
#include "config/folders.hpp"
#include "config/store.hpp"
#include "configuration/configuration.hpp"
#include "core/devtools.hpp"
#include "core/logger.hpp"
#include "platform/detached_thread.hpp"
#include "platform/system.hpp"
#include "project/package_json.hpp"
#include "versions/rules.hpp"

namespace velm::analytics {
namespace {

constexpr const char* kStoreName = "sessions.json";
constexpr const char* kUnknownVelmVersion = "errored-getting-velm-version";
// getRepositoryID blocks on git's answer while the session starts, so the question carries a short
// limit.
constexpr std::chrono::seconds kGitLimit{2};

// Static initialisation runs as the process starts, before main.
const std::uint64_t kProcessStartMillis = nowMillis();

core::App& App() {
  return core::App::Current();
}

// Asked early by askToolsInBackground, which drops the future, and again by getRepositoryID, which
// waits on it. Building the question in one place keeps the two identical. With --local git reads
// only the repository's own configuration.
std::shared_future<Result<std::string>> OriginAnswer(const std::filesystem::path& workingDirectory) {
  return App().ToolAnswer({.program = core::devtools::kGit,
                           .args = {"config", "--local", "--get", "remote.origin.url"},
                           .workingDirectory = workingDirectory,
                           .limit = kGitLimit});
}

// A tool that is missing or fails gives an empty version, and the session is still recorded.
std::string ToolVersion(bool dropFirst, const char* program) {
  return checks::getCommandVersion(dropFirst, program).value_or("");
}

std::string VelmVersion() {
  Result<std::string> version = versions::getVelmVersion();
  if (!version) {
    App().Hub()->CaptureException(version.error());
    return kUnknownVelmVersion;
  }
  return *version;
}

// Read once in startSession and used for both the session's metadata and the crash report tags, so
// the two agree.
struct Channels {
  std::string velm;
  std::string vorn;
  std::string registry;
};

Channels CurrentChannels() {
  return {.velm = App().Config().GetString(config::kChannel),
          .vorn = configuration::getVornChannel(),
          .registry = configuration::getRegistryChannel()};
}

void ScopeCrashReports(const Channels& channels, const SessionFields& fields) {
  const std::string email = App().Config().GetString(config::kEmail);
  // A stored token is enough to count as logged in here; its expiry is not looked at. Without one,
  // the email is left out of the crash scope.
  const bool loggedIn = !App().Config().GetString(config::kToken).empty();
  App().Hub()->ConfigureScope([&](crash::Scope& scope) {
    if (loggedIn) {
      scope.SetUser({.id = {}, .email = email, .username = {}});
    }
    scope.SetTag("velm-channel", channels.velm);
    scope.SetTag("vorn-channel", channels.vorn);
    scope.SetTag("registry-channel", channels.registry);
    scope.SetTag("node-version", fields.NodeVersion);
    scope.SetTag("yarn-version", fields.YarnVersion);
  });
}

// While the tools answer, on a thread that only uses otherwise idle
// processors: libcrypto loaded for the identifiers, and the session store
// read and encoded for the save at the end, so neither competes with the
// tools velm has just started nor waits on the command's path.
void PrepareSessionInBackground() {
  static std::once_flag started;
  // startSession asks again after an early askToolsInBackground, and the flag keeps that from
  // starting a second thread. The exception is caught inside the call, so a failed start also
  // counts as done and is not retried.
  std::call_once(started, [] {
    try {
      // The thread holds its own reference to the store, which keeps it alive while Prefetch runs.
      // A store opened after this point is not prefetched.
      platform::StartDetached([store = App().StoredSessions()] {
        platform::LowerThisThreadsPriority();
        prepareIdentifiers();
        if (store) {
          store->Prefetch();
        }
      });
    } catch (const std::system_error&) {
      // No thread to spare: the first identifier and the save do it all.
    }
  });
}

}  // namespace

std::uint64_t ProcessSessionID() {
  return kProcessStartMillis;
}

Result<std::filesystem::path> getSessionStoreLocation() {
  const std::vector<config::ConfigDir> folders = config::GetConfigDirs();
  if (folders.empty()) {
    return Fail("could not find any session directory options");
  }
  // The first configuration folder is taken. Only the path is built here; endSession creates the
  // folder.
  return folders.front().path / kStoreName;
}

Status openSessionStore(core::App& app) {
  const Result<std::filesystem::path> location = getSessionStoreLocation();
  if (!location) {
    return Fail(location.error());
  }
  app.SetStoredSessions(std::make_shared<core::SessionStore>(*location));
  return {};
}

// Starts the questions without waiting for their answers, so calling this well before startSession
// shortens the wait there.
void askToolsInBackground(const std::filesystem::path& workingDirectory) {
  checks::askToolVersions();
  (void)OriginAnswer(workingDirectory);
  PrepareSessionInBackground();
}

std::shared_ptr<CommandSession> startSession(const std::string& invokedAs,
                                             const std::filesystem::path& workingDirectory,
                                             bool projectExists) {
  askToolsInBackground(workingDirectory);  // when the caller has not already
  const LocaleParts locale = UserLocale();
  // The initialisers run in the order written: the timestamp is read before the calls that wait
  // for git and the tools, so their delay does not shift it. SessionID is the earlier moment at
  // which the process started.
  SessionFields fields{
      .Timestamp = nowMillis(),
      .Duration = 0,
      .InvocationCommand = invokedAs,
      .MachineID = getMachineID(),
      .SessionID = ProcessSessionID(),
      .WorkingDirectory = hashString(workingDirectory.string()),
      .RepositoryID = getRepositoryID(workingDirectory),
      .ProductNameID = projectExists ? getProductNameID(workingDirectory) : std::string(),
      .NodeVersion = ToolVersion(true, core::devtools::kNode),
      .YarnVersion = ToolVersion(false, core::devtools::kYarn),
      .VelmVersion = VelmVersion(),
      .Platform = std::string(platform::OsName()),
      .NumCPUs = platform::LogicalCpus(),
      .SystemMemory = getSystemMemory(),
      .Arch = std::string(platform::ArchName()),
      .Language = locale.Language,
      .Territory = locale.Territory,
      .Counter = 0,
      .EventID = {},
      .Metadata = {},
  };
  const Channels channels = CurrentChannels();
  fields.Metadata = {{"velm-channel", channels.velm},
                     {"vorn-channel", channels.vorn},
                     {"registry-channel", channels.registry},
                     {"laptop", getLaptop()}};
  // Must come before the return, which moves `fields` away.
  ScopeCrashReports(channels, fields);
  return CommandSession::Create(std::move(fields));
}

// Errors are printed and not returned, so a session that cannot be saved does not change the
// outcome of the command.
void endSession(CommandSession& session) {
  // Set before the save so that the stored JSON carries it; closeSession reads the same value
  // afterwards.
  session.setDuration();
  const std::shared_ptr<core::SessionStore> store = App().StoredSessions();
  if (!store) {
    core::Logger::Println("no session store is open");
    return;
  }
  // The first run with another configuration file has no folder here yet.
  if (Status folder = config::files::CreatePrivateFolders(store->File().parent_path()); !folder) {
    core::Logger::Println(folder.error());
    return;
  }
  const Status saved = store->PutAndSave([&session](const core::SessionStore::Entries& onDisk) {
    // Another velm that started in the same millisecond has the same id.
    std::uint64_t id = session.SessionID();
    // Runs against the entries on disk, so ids of other processes are seen too. With 1700000000000
    // and 1700000000001 taken, the session gets 1700000000002.
    while (onDisk.contains(SessionKey(id))) {
      ++id;
    }
    // The new id goes into the session before it is encoded, so the key and the JSON name the same
    // session.
    session.setSessionID(id);
    return std::pair{SessionKey(id), session.CompactJson()};
  });
  if (!saved) {
    core::Logger::Println(saved.error());
  }
}

bool uploadsAtEnd(std::uint64_t durationMillis) {
  constexpr std::uint64_t kLongSessionMillis = 10'000;
  // Strictly longer: 10,000 ms does not upload, 10,001 ms does.
  return durationMillis > kLongSessionMillis;
}

void closeSession(CommandSession& session) {
  // Comes first for two reasons: it sets the duration tested below, and it puts the session before
  // flushSessions notes the keys already put.
  endSession(session);
  if (uploadsAtEnd(session.Fields().Duration)) {
    (void)flushSessions();
  }
}

std::string getMachineID() {
  config::Store& config = App().Config();
  if (std::string stored = config.GetString(config::kMachineId); !stored.empty()) {
    return stored;
  }
  // Only a first run gets here. The id is saved at once so that later runs find it and report the
  // same machine.
  config.Set(config::kMachineId, getEventID());
  configuration::SaveConfigOrReport();
  // Another first run may have saved its id first: that one is kept.
  return config.GetString(config::kMachineId);
}

std::string getRepositoryID(const std::filesystem::path& workingDirectory) {
  const std::shared_future<Result<std::string>> answer = OriginAnswer(workingDirectory);
  // Blocks until git has answered. The reference points into the state shared by `answer`, which
  // must therefore outlive it.
  const Result<std::string>& origin = answer.get();
  // No origin gives an empty id instead of a digest, so folders without one do not look like a
  // common repository.
  return origin ? hashString(*origin) : std::string();
}

std::string getProductNameID(const std::filesystem::path& workingDirectory) {
  const Result<std::string> productName = project::getProductName(workingDirectory);
  return productName ? hashString(*productName) : std::string();
}

}  // namespace velm::analytics

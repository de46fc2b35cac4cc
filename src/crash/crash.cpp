/*
 * Routes reports from a hub to its client: a capture method fetches the client, builds the event,
 * copies the scope and sends both. Without a client, captures do nothing and Flush succeeds at
 * once. One lock guards the pointer to the current hub and another, in each hub, guards its client
 * and scope; neither is held while an event is built or sent. Init changes the current hub in
 * place, so clones made earlier keep the client they had.
 */
#include "crash/crash.hpp"

#include <utility>

#include "crash/client.hpp"
#include "crash/event.hpp"
#include "crash/stacktrace.hpp"

namespace velm::crash {
namespace {

constexpr std::size_t kMaxBreadcrumbs = 100;
// CurrentStacktrace and the Hub capture method that calls it: the trace
// starts at whoever asked for the report.
constexpr int kCaptureFrames = 2;

}  // namespace

void Scope::SetTag(const std::string& key, const std::string& value) {
  tags_[key] = value;
}

void Scope::SetExtra(const std::string& key, nlohmann::json value) {
  extras_[key] = std::move(value);
}

void Scope::SetUser(User user) {
  user_ = std::move(user);
}

void Scope::AddBreadcrumb(Breadcrumb breadcrumb) {
  // A timestamp equal to the clock's epoch counts as not given.
  if (breadcrumb.timestamp == std::chrono::system_clock::time_point{}) {
    breadcrumb.timestamp = std::chrono::system_clock::now();
  }
  breadcrumbs_.push_back(std::move(breadcrumb));
  // The oldest goes first: the 101st breadcrumb is appended, then the first is erased, which
  // leaves 100.
  if (breadcrumbs_.size() > kMaxBreadcrumbs) {
    breadcrumbs_.erase(breadcrumbs_.begin());
  }
}

Hub::Hub(std::shared_ptr<Client> client) : client_(std::move(client)) {}

namespace {

struct ProcessHub {
  std::mutex mutex;
  std::shared_ptr<Hub> hub = std::make_shared<Hub>(nullptr);
};

// Never destroyed: threads may still report while the process exits, and
// destroying the client must not wait on a send stuck in the network.
ProcessHub& TheProcessHub() {
  static ProcessHub* const processHub = new ProcessHub;
  return *processHub;
}

}  // namespace

std::shared_ptr<Hub> Hub::Current() {
  ProcessHub& current = TheProcessHub();
  const std::lock_guard lock(current.mutex);
  return current.hub;
}

void Hub::MakeCurrent(std::shared_ptr<Hub> hub) {
  ProcessHub& current = TheProcessHub();
  const std::lock_guard lock(current.mutex);
  current.hub = std::move(hub);
}

// The clone shares the client but gets its own copy of the scope. Its lock is not needed here, as
// no other thread can know it yet.
std::shared_ptr<Hub> Hub::Clone() const {
  const std::lock_guard lock(mutex_);
  auto clone = std::make_shared<Hub>(client_);
  clone->scope_ = scope_;
  return clone;
}

// `change` runs with the hub's lock held, so it must not capture or add breadcrumbs through the
// same hub, which take that lock too.
void Hub::ConfigureScope(const std::function<void(Scope&)>& change) {
  const std::lock_guard lock(mutex_);
  change(scope_);
}

void Hub::AddBreadcrumb(Breadcrumb breadcrumb) {
  const std::lock_guard lock(mutex_);
  scope_.AddBreadcrumb(std::move(breadcrumb));
}

void Hub::CaptureException(const Error& error) {
  const std::shared_ptr<Client> client = BoundClient();
  if (client) {
    // CurrentStacktrace has to be called directly from the capture method: a helper in between
    // would add a frame that kCaptureFrames does not count.
    Dispatch(*client, ExceptionEvent(error, CurrentStacktrace(kCaptureFrames)));
  }
}

void Hub::CaptureMessage(const std::string& message) {
  const std::shared_ptr<Client> client = BoundClient();
  if (client) {
    // Only messages consult AttachStacktrace; exceptions and panics carry a trace regardless.
    nlohmann::json stacktrace = client->AttachStacktrace() ? CurrentStacktrace(kCaptureFrames) : nullptr;
    Dispatch(*client, MessageEvent(message, std::move(stacktrace)));
  }
}

void Hub::CapturePanic(std::exception_ptr failure) {
  const std::shared_ptr<Client> client = BoundClient();
  if (client) {
    Dispatch(*client, PanicEvent(failure, CurrentStacktrace(kCaptureFrames)));
  }
}

bool Hub::Flush(std::chrono::milliseconds limit) {
  const std::shared_ptr<Client> client = BoundClient();
  return !client || client->Flush(limit);
}

// The returned shared_ptr keeps the client alive through a capture or flush even if Init replaces
// it meanwhile.
std::shared_ptr<Client> Hub::BoundClient() const {
  const std::lock_guard lock(mutex_);
  return client_;
}

// Sending from a copy leaves the hub usable meanwhile, and later scope changes do not reach this
// event.
void Hub::Dispatch(Client& client, nlohmann::json event) const {
  Scope snapshot;
  {
    const std::lock_guard lock(mutex_);
    snapshot = scope_;
  }
  client.Send(std::move(event), snapshot);
}

Status Init(const Options& options) {
  std::shared_ptr<Client> client;
  Status outcome;
  if (!options.dsn.empty()) {
    Result<std::shared_ptr<Client>> created = Client::New(options);
    if (created) {
      client = std::move(*created);
    } else {
      outcome = Fail(created.error());
    }
  }
  // Also reached with an empty DSN or after New failed: the null client then replaces any earlier
  // one, which turns reports off for this hub.
  const std::shared_ptr<Hub> hub = Hub::Current();
  const std::lock_guard lock(hub->mutex_);
  hub->client_ = std::move(client);
  return outcome;
}

}  // namespace velm::crash

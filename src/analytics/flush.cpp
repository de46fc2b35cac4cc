/*
 * Uploads the stored sessions through a promise and lets the process wait for it. flushSessions
 * notes which keys this process has already put, starts Upload with that note, and registers the
 * promise with the App, where blockOnFlush later finds it. Upload checks that sending is allowed
 * and possible, lists the sessions and hands them to sendBatchOfSessionsToServer, which applies
 * the service's reply to the store. The outcome travels through the promise: true for sent, false
 * for nothing sent, a rejection for a failure.
 */
#include "analytics/flush.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "account/account.hpp"
#include "analytics/upload.hpp"
#include "core/app.hpp"
#include "core/settings.hpp"
#include "http/http.hpp"
#include "net/request.hpp"
#include "net/vorn.hpp"

namespace velm::analytics {
namespace {

// The status line is the answer; the page behind it is not read.
constexpr std::size_t kOnlineCheckReplyBytes = 64 * 1024;

bool AnswersAtAll() {
  http::Request request =
      net::ServiceRequest("GET", core::settings::ProductionRegistry(), http::Redirects::AnyOrigin);
  request.maxReplyBytes = kOnlineCheckReplyBytes;
  const Result<http::Response> response = http::Send(request);
  // A reply cut short or too large has still answered.
  return response || response.error().Is(http::BodyReadError) ||
         response.error().Is(http::ReplyTooLargeError);
}

// The keys `store` holds now that were put after `putBefore` was taken.
std::set<std::string> PutSince(const core::SessionStore& store, const std::set<std::string>& putBefore) {
  std::set<std::string> since;
  // set_difference needs both sides sorted. With {a, b} put by now and {a} put before, the result
  // is {b}.
  std::ranges::set_difference(store.KeysPutHere(), putBefore, std::inserter(since, since.end()));
  return since;
}

void Upload(const std::shared_ptr<core::SessionStore>& store, const std::set<std::string>& putBefore,
            const Promise<bool>::Resolve& resolve, const Promise<bool>::Reject& reject) {
  // Tested left to right: DO_NOT_TRACK ends the upload before the token check, which may exchange
  // the token over the network, and before the online request. Login is not allowed because its
  // prompt would interrupt the running command.
  if (!store || core::settings::DoNotTrack() || !account::CheckAuthentication(/*loginAllowed=*/false) ||
      !isOnline()) {
    resolve(false);
    return;
  }
  const Result<std::vector<std::shared_ptr<CommandSession>>> sessions =
      ListStoredSessions(*store, PutSince(*store, putBefore));
  if (!sessions) {
    reject(sessions.error());
    return;
  }
  if (sessions->empty()) {
    resolve(false);
    return;
  }
  if (Status sent = sendBatchOfSessionsToServer(*store, *sessions); !sent) {
    reject(sent.error());
    return;
  }
  resolve(true);
}

}  // namespace

bool isOnline() {
  return core::App::Current().Online(AnswersAtAll);
}

Promise<bool> flushSessions() {
  std::shared_ptr<core::SessionStore> store = core::App::Current().StoredSessions();
  // Taken before `store` is moved and before the promise starts, so a key put while the upload
  // runs counts as new in PutSince.
  std::set<std::string> putBefore = store ? store->KeysPutHere() : std::set<std::string>{};
  Promise<bool> upload =
      Promise<bool>::New([store = std::move(store), putBefore = std::move(putBefore)](
                             const Promise<bool>::Resolve& resolve, const Promise<bool>::Reject& reject) {
        Upload(store, putBefore, resolve, reject);
      });
  core::App::Current().SetLatestUpload(upload);
  return upload;
}

Status blockOnFlush() {
  const std::optional<Promise<bool>> upload = core::App::Current().LatestUpload();
  if (!upload) {
    return {};
  }
  // Both true and false are successes here; only a rejection becomes an error.
  if (Result<bool> outcome = upload->Await(); !outcome) {
    return Fail(outcome.error());
  }
  return {};
}

Status sendBatchOfSessionsToServer(core::SessionStore& store,
                                   std::span<const std::shared_ptr<CommandSession>> sessions) {
  const Result<nlohmann::json> data = net::vorn::SendForRawData(net::vorn::SessionUploadOperation(
      generateQueryForBatchUploadingOfSessions(sessions), net::vorn::StoredToken()));
  if (!data) {
    return Fail(data.error());
  }
  return ConfirmUploadedSessions(store, *data);
}

}  // namespace velm::analytics

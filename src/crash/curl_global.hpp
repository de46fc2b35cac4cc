#pragma once
// libcurl's process-wide set-up, shared by every part of velm that makes a
// transfer. curl_global_init must run before the first easy handle exists and
// must not race with itself, so all callers go through this one door.

namespace velm {

// Safe to call from any thread, any number of times; only the first call does
// the work. The matching clean-up is deliberately never run: transfers may
// still be in flight on detached threads while the process exits.
void EnsureCurlGlobalInit();

}  // namespace velm

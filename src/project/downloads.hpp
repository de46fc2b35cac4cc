#pragma once
// Waiting for a started download while the developer watches its progress.
#include "net/download_cache.hpp"
#include "platform/error.hpp"
#include "term/renderer.hpp"

namespace velm::project {

// Shows the download's progress bar on `renderer` until the file is complete
// (at once when it came from the cache), then removes the bar. The error of
// the transfer, if any: the file is then not usable.
Status waitForDownload(term::renderer::Renderer& renderer, const net::SoonToBeDownloadedFile& download);

}  // namespace velm::project

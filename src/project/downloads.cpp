#include "project/downloads.hpp"

#include <optional>

#include "net/progress.hpp"

namespace velm::project {

Status waitForDownload(term::renderer::Renderer& renderer, const net::SoonToBeDownloadedFile& download) {
  const term::renderer::Component bar = net::createProgressBarFromDownloadResponse(download.Response);
  renderer.AddComponent(bar);
  std::optional<Error> failure;
  if (!download.Cached && download.Response) {
    download.Response->Wait();
    failure = download.Response->Err();
  }
  renderer.RemoveComponent(bar);
  if (failure) {
    return Fail(*failure);
  }
  return {};
}

}  // namespace velm::project

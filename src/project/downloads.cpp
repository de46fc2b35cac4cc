#include "project/downloads.hpp"

#include <cstdint>
#include <optional>

#include "net/progress.hpp"

namespace velm::project {

Status waitForDownload(term::renderer::Renderer& renderer, const net::SoonToBeDownloadedFile& download) {
  const std::shared_ptr<term::renderer::Bar> bar =
      net::createProgressBarFromDownloadResponse(download.Response);
  renderer.AddComponent(bar);
  std::optional<Error> failure;
  if (!download.Cached && download.Response) {
    download.Response->Wait();
    failure = download.Response->Err();
    // The bar's own updates stop with the transfer, a little short of where
    // it ended; its last state is the line a transcript keeps.
    static_cast<void>(bar->Set(static_cast<std::uint32_t>(download.Response->BytesComplete())));
  }
  renderer.RemoveComponent(bar);
  if (failure) {
    return Fail(*failure);
  }
  return {};
}

}  // namespace velm::project

// The hidden `renderer` command: exercises the live renderer so its drawing
// can be checked by eye in a real terminal.
#include "term/renderer.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/command.hpp"

namespace velm::commands {
namespace {

using std::chrono::milliseconds;
using term::renderer::Bar;
using term::renderer::Colorize;
using term::renderer::Colour;
using term::renderer::Renderer;
using term::renderer::Spinner;
using term::renderer::Text;

// With a step of 100 ms the count lasts about 10 seconds.
constexpr int kCountTo = 100;
constexpr milliseconds kCountStep{100};
constexpr int kTextLines = 3;
// Has to be lower than kRemoveTextsAt, so that the changed texts are seen before they go: they
// change after about 3.4 seconds and leave after about 6.9.
constexpr int kMutateAt = 35;
constexpr int kRemoveTextsAt = 70;
// The number of names must stay even, as DownloadInPairs reads them two at a time without checking
// for a missing second one.
constexpr std::array<std::string_view, 8> kFiles = {"alpha.tar.gz", "beta.tar.gz",    "gamma.tar.gz",
                                                    "delta.tar.gz", "epsilon.tar.gz", "zeta.tar.gz",
                                                    "eta.tar.gz",   "theta.tar.gz"};
constexpr milliseconds kDownloadTime{1000};

void CountToHundred(Renderer& live) {
  auto bar = Bar::NewBar(kCountTo);
  bar->PrependElapsed().AppendCompleted();
  live.AddComponent(bar);
  // Kept here so that the same objects can be changed and removed later in the count.
  std::vector<std::shared_ptr<Text>> texts;
  for (int line = 1; line <= kTextLines; ++line) {
    texts.push_back(Text::NewText("Hello there #" + Colorize(std::to_string(line), Colour::Cyan)));
    live.AddComponent(texts.back());
  }
  for (int step = 1; step <= kCountTo; ++step) {
    bar->Incr();
    if (step == kMutateAt) {
      for (int line = 1; line <= kTextLines; ++line) {
        texts[line - 1]->Set("Mutated to #" + Colorize(std::to_string(line * 10), Colour::Red));
      }
    }
    if (step == kRemoveTextsAt) {
      for (const auto& text : texts) {
        live.RemoveComponent(text);
      }
    }
    std::this_thread::sleep_for(kCountStep);
  }
  // The bar is taken away before the success line is written, so the finished count leaves only
  // that line.
  live.RemoveComponent(bar);
  live.SuccessfulTask("Counted to 100");
}

// Two downloads at a time, each pair a second apart, with a bar over all.
void DownloadInPairs(Renderer& live) {
  // One unit for each file, so the bar is full after the eighth spinner finishes.
  auto bar = Bar::NewBar(kFiles.size());
  bar->AppendCompleted();
  live.AddComponent(bar);
  for (std::size_t first = 0; first < kFiles.size(); first += 2) {
    std::vector<std::shared_ptr<Spinner>> pair;
    for (std::size_t file = first; file < first + 2; ++file) {
      pair.push_back(Spinner::NewSpinner(fmt::format("Downloading {}...", kFiles[file]),
                                         fmt::format("Finished downloading {}", kFiles[file])));
      live.AddComponent(pair.back());
    }
    std::this_thread::sleep_for(kDownloadTime);
    for (const auto& spinner : pair) {
      spinner->Finish();
      bar->Incr();
    }
    // Leaves the finished spinners in place for another 500 ms. A pair thus takes 1.5 seconds, and
    // the four pairs about 6.
    std::this_thread::sleep_for(kDownloadTime / 2);
    for (std::size_t index = 0; index < pair.size(); ++index) {
      live.RemoveComponent(pair[index]);
      // The index is relative to the pair: in the second pair first is 2, so index 1 names
      // kFiles[3], delta.tar.gz.
      live.SuccessfulTask(fmt::format("Finished downloading {}", kFiles[first + index]));
    }
  }
  live.RemoveComponent(bar);
}

void RunRenderer(const Invocation& /*invocation*/) {
  auto live = Renderer::New();
  // Declared after live, so it is destroyed first, and before Start, so it also covers the early
  // return.
  term::renderer::RendererStopper stopper(live);
  if (Status started = live->Start(); !started) {
    live->Write(started.error().Text());
    return;
  }
  CountToHundred(*live);
  DownloadInPairs(*live);
}

}  // namespace

CommandSpec RendererCommand() {
  return CommandSpec{
      .use = "renderer",
      .shortText = "Prints information about this velm installation",
      .hidden = true,
      .run = RunRenderer,
  };
}

}  // namespace velm::commands

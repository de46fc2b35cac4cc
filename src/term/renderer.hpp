#pragma once
// Live components (spinners, progress bars, text lines) drawn at the bottom of
// the console every RefreshInterval, with permanent lines printed above them.
//
// Without animation (standard output is no terminal, term/console.hpp) no
// frame is ever drawn; instead each component leaves one line among the
// permanent ones: a text line when it is added (and its final text when it
// leaves, if that changed), a spinner its outcome and a bar its last state
// when they leave (removed, or still listed when the renderer stops).
//
// Lock order: a drawing pass holds the renderer's lock, then the live
// writer's; nothing takes them the other way round.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/error.hpp"
#include "term/sink.hpp"
#include "term/uilive.hpp"

namespace velm::term::renderer {

inline constexpr std::chrono::milliseconds RefreshInterval{400};

inline const Error ErrMaxCurrentReached{"errors: current value is greater total value"};

enum class Colour { Red = 1, Green = 2, Yellow = 3, Cyan = 6 };
// `text` in the colour, then back to the default foreground.
std::string Colorize(std::string_view text, Colour colour);

// A line of text whose content may change while it is shown.
class Text {
 public:
  static std::shared_ptr<Text> NewText(std::string text);
  explicit Text(std::string text) : text_(std::move(text)) {}

  void Set(std::string text);
  [[nodiscard]] std::string Get() const;
  [[nodiscard]] std::string Render() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

class Spinner {
 public:
  enum class State { Running = 0, Finished = 1, Rejected = 2 };

  static std::shared_ptr<Spinner> NewSpinner(std::string runningText, std::string finishedText);
  Spinner(std::string runningText, std::string finishedText);

  void Finish();
  void FinishWithText(std::string finishedText);
  void Reject(std::string errorText);
  [[nodiscard]] State GetState() const;

  // One line; while running, each call shows the next frame.
  std::string Render();
  // The line it leaves when drawn without animation: the glyph of its
  // outcome and the outcome's text (the running text when that is empty),
  // or the running text alone while it still runs. No line feed.
  [[nodiscard]] std::string FinalLine() const;

 private:
  mutable std::mutex mutex_;
  std::size_t frame_ = 0;
  State state_ = State::Running;
  std::string runningText_;
  std::string finishedText_;
  std::string errorText_;
};

std::string PrettyTime(std::chrono::nanoseconds duration);
std::string PadLeft(const std::string& text, std::size_t length, char pad);

class Bar {
 public:
  using Clock = std::chrono::steady_clock;
  using Decorator = std::function<std::string(const Bar&)>;

  static std::shared_ptr<Bar> NewBar(std::uint32_t total);
  explicit Bar(std::uint32_t total) : total_(total) {}

  // Drawing characters; set them before the bar is shown.
  char LeftEnd = '[';
  char RightEnd = ']';
  char Head = '>';
  char Fill = '=';
  char Empty = '-';

  // ErrMaxCurrentReached when n is above Total, and nothing changes.
  Status Set(std::uint32_t n);
  // False, and nothing changes, when the bar is already at Total.
  bool Incr();
  [[nodiscard]] std::uint32_t Current() const { return current_.load(); }
  [[nodiscard]] std::uint32_t Total() const { return total_; }
  // Cells between the ends plus one, as of the last Render.
  [[nodiscard]] int Width() const;

  Bar& AppendFunc(Decorator decorator);
  Bar& PrependFunc(Decorator decorator);
  Bar& AppendCompleted();
  Bar& PrependCompleted();
  Bar& AppendElapsed();
  Bar& PrependElapsed();

  [[nodiscard]] double CompletedPercent() const;
  [[nodiscard]] std::string CompletedPercentString() const;
  [[nodiscard]] std::chrono::nanoseconds TimeElapsed() const;
  [[nodiscard]] std::string TimeElapsedString() const;
  void UpdateTiming();
  // Backdates the start of the timing, for a bar that tracks work begun earlier.
  void SetTimeStarted(Clock::time_point started);

  std::string Render();

 private:
  void UpdateTimingLocked();
  [[nodiscard]] std::string BarText(int completedCells) const;

  const std::uint32_t total_;
  std::atomic<std::uint32_t> current_{0};

  mutable std::mutex mutex_;
  int width_ = 70;
  std::optional<Clock::time_point> timeStarted_;
  std::chrono::nanoseconds timeElapsed_{0};
  std::vector<Decorator> appendFuncs_;
  std::vector<Decorator> prependFuncs_;
};

// What a renderer can show. An empty pointer is drawn as nothing.
using Component = std::variant<std::shared_ptr<Spinner>, std::shared_ptr<Bar>, std::shared_ptr<Text>>;

// The panic route of the drawing task: reports `failure` on the process hub,
// prints the two notice lines straight to standard output, flushes crash
// reports for at most 5 s and ends the process with exit code 1.
void gracefulRendererHalt(const std::function<void()>& flow);

class Renderer {
  struct Key {};

 public:
  // Where a renderer draws; New() uses standard output and its real size.
  struct Options {
    std::shared_ptr<term::Sink> out;
    bool renderAnimation = true;
    uilive::SizeProbe probe = platform::StdoutTerminalSize;
    std::shared_ptr<uilive::Reporter> reporter;  // empty: the process hub
    std::chrono::milliseconds refreshInterval = RefreshInterval;
  };

  static std::shared_ptr<Renderer> New();
  static std::shared_ptr<Renderer> New(Options options);
  Renderer(Key key, Options options);
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  ~Renderer();

  Status Start();
  // Removes the live block from the screen; harmless when not running.
  Status Stop();

  void AddComponent(Component component);
  void RemoveComponent(const Component& component);

  // A permanent line above the live block.
  void Write(const std::string& line);
  void SuccessfulTask(const std::string& message);

  // One drawing pass: what the drawing task does on every tick.
  Status Tick();

 private:
  void DrawUntilStopped();
  // Without animation only; the caller holds mutex_.
  void LeaveTextLine(const std::shared_ptr<Text>& text);
  void LeaveFinalLine(const Component& component);

  std::shared_ptr<uilive::Writer> writer_;
  const bool renderAnimation_;
  const std::chrono::milliseconds refreshInterval_;
  // Erase reports go to the drawing task's own hub unless a reporter was given.
  const bool reportToTaskHub_;

  std::mutex mutex_;  // the component list and every drawing pass
  std::vector<Component> components_;
  // Without animation: the line each listed text left when it was added.
  std::map<const Text*, std::string> textsLeft_;

  std::mutex lifecycleMutex_;  // Start and Stop
  bool running_ = false;
  std::thread drawing_;

  std::mutex stopMutex_;
  std::condition_variable stopRequested_;
  bool stopping_ = false;
};

// Stops a renderer on every way out of the scope that started it.
class RendererStopper {
 public:
  explicit RendererStopper(std::shared_ptr<Renderer> renderer) : renderer_(std::move(renderer)) {}
  RendererStopper(const RendererStopper&) = delete;
  RendererStopper& operator=(const RendererStopper&) = delete;
  ~RendererStopper() { static_cast<void>(renderer_->Stop()); }

 private:
  std::shared_ptr<Renderer> renderer_;
};

}  // namespace velm::term::renderer

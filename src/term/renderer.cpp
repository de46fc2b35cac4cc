/*
 * Draws text lines, spinners and bars from a background thread while permanent lines go out beside
 * them. Start launches the thread, which calls Tick after each interval; Tick joins the rendered
 * components into one frame and flushes it through the live writer. When animation is off, Tick
 * draws no components, and AddComponent, RemoveComponent and Stop print single lines instead. Each
 * component has a mutex of its own, so other threads can update it through its methods between or
 * during frames.
 */
#include "term/renderer.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "core/run_guard.hpp"
#include "crash/crash.hpp"
#include "platform/files.hpp"
#include "term/console.hpp"

namespace velm::term::renderer {

// The enum values are offsets from 30, the first foreground code, so Green gives 32. Code 39
// resets only the foreground and leaves attributes such as bold alone.
std::string Colorize(std::string_view text, Colour colour) {
  return fmt::format("\x1b[{}m{}\x1b[39m", 30 + static_cast<int>(colour), text);
}

std::shared_ptr<Text> Text::NewText(std::string text) {
  return std::make_shared<Text>(std::move(text));
}

void Text::Set(std::string text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
}

std::string Text::Get() const {
  std::lock_guard lock(mutex_);
  return text_;
}

// Get takes the lock, so this must not hold it as well: the mutex is not recursive.
std::string Text::Render() const {
  return Get() + "\n";
}

namespace {
constexpr std::array<std::string_view, 4> kSpinnerFrames = {"|", "/", "-", "\\"};
}  // namespace

std::shared_ptr<Spinner> Spinner::NewSpinner(std::string runningText, std::string finishedText) {
  return std::make_shared<Spinner>(std::move(runningText), std::move(finishedText));
}

Spinner::Spinner(std::string runningText, std::string finishedText)
    : runningText_(std::move(runningText)), finishedText_(std::move(finishedText)) {}

void Spinner::Finish() {
  std::lock_guard lock(mutex_);
  state_ = State::Finished;
}

// Text and state change under one lock, so no frame can show the finished state with the earlier
// text.
void Spinner::FinishWithText(std::string finishedText) {
  std::lock_guard lock(mutex_);
  finishedText_ = std::move(finishedText);
  state_ = State::Finished;
}

void Spinner::Reject(std::string errorText) {
  std::lock_guard lock(mutex_);
  errorText_ = std::move(errorText);
  state_ = State::Rejected;
}

Spinner::State Spinner::GetState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::string Spinner::Render() {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case State::Finished:
      return Colorize("+", Colour::Green) + " " + finishedText_ + "\n";
    case State::Rejected:
      return Colorize("x", Colour::Red) + " " + errorText_ + "\n";
    case State::Running:
      break;
  }
  const std::string_view frame = kSpinnerFrames[frame_];
  // The frame advances per call and not by the clock, so the refresh interval sets the speed: at
  // 400 ms a full turn takes 1.6 s.
  frame_ = (frame_ + 1) % kSpinnerFrames.size();
  return Colorize(frame, Colour::Cyan) + " " + runningText_ + "\n";
}

std::string Spinner::FinalLine() const {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case State::Finished:
      return Colorize("+", Colour::Green) + " " + (finishedText_.empty() ? runningText_ : finishedText_);
    case State::Rejected:
      return Colorize("x", Colour::Red) + " " + (errorText_.empty() ? runningText_ : errorText_);
    case State::Running:
      break;
  }
  return runningText_;
}

// Exactly zero means that nothing has been timed yet. Other values are cut to whole seconds and
// leading zero units are left out: 3725 s gives "1h2m5s" and -90 s gives "-1m30s".
std::string PrettyTime(std::chrono::nanoseconds duration) {
  if (duration == std::chrono::nanoseconds::zero()) {
    return "---";
  }
  const std::string sign = duration < std::chrono::nanoseconds::zero() ? "-" : "";
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  const auto total = std::llabs(seconds);
  const auto hours = total / 3600;
  const auto minutes = total / 60 % 60;
  const auto rest = total % 60;
  if (hours > 0) {
    return fmt::format("{}{}h{}m{}s", sign, hours, minutes, rest);
  }
  if (minutes > 0) {
    return fmt::format("{}{}m{}s", sign, minutes, rest);
  }
  return fmt::format("{}{}s", sign, rest);
}

// Text that is already long enough is returned whole, never cut.
std::string PadLeft(const std::string& text, std::size_t length, char pad) {
  if (text.size() >= length) {
    return text;
  }
  return std::string(length - text.size(), pad) + text;
}

std::shared_ptr<Bar> Bar::NewBar(std::uint32_t total) {
  return std::make_shared<Bar>(total);
}

Status Bar::Set(std::uint32_t n) {
  if (n > total_) {
    return Fail(ErrMaxCurrentReached);
  }
  UpdateTiming();
  current_ = n;
  return {};
}

bool Bar::Incr() {
  std::uint32_t now = current_.load();
  do {
    // A failed exchange loads the latest value into now, so the limit is tested again. With a
    // total of 10 and two threads at 9, one reaches 10 and the other returns false.
    if (now >= total_) {
      return false;
    }
  } while (!current_.compare_exchange_weak(now, now + 1));
  UpdateTiming();
  return true;
}

int Bar::Width() const {
  std::lock_guard lock(mutex_);
  return width_;
}

Bar& Bar::AppendFunc(Decorator decorator) {
  std::lock_guard lock(mutex_);
  appendFuncs_.push_back(std::move(decorator));
  return *this;
}

Bar& Bar::PrependFunc(Decorator decorator) {
  std::lock_guard lock(mutex_);
  prependFuncs_.push_back(std::move(decorator));
  return *this;
}

namespace {
std::string CompletedDecorator(const Bar& bar) {
  return bar.CompletedPercentString();
}
std::string ElapsedDecorator(const Bar& bar) {
  // Short times keep one column width: "9s" gets three spaces in front.
  return PadLeft(PrettyTime(bar.TimeElapsed()), 5, ' ');
}
}  // namespace

Bar& Bar::AppendCompleted() {
  return AppendFunc(CompletedDecorator);
}
Bar& Bar::PrependCompleted() {
  return PrependFunc(CompletedDecorator);
}
Bar& Bar::AppendElapsed() {
  return AppendFunc(ElapsedDecorator);
}
Bar& Bar::PrependElapsed() {
  return PrependFunc(ElapsedDecorator);
}

double Bar::CompletedPercent() const {
  // Without this, 0 / 0 would give NaN, which Render would go on to convert to an int.
  if (total_ == 0) {
    return 0;
  }
  return static_cast<double>(current_.load()) / static_cast<double>(total_) * 100;
}

std::string Bar::CompletedPercentString() const {
  // No decimals and at least three places, so 7 and 100 both take four columns with the percent
  // sign.
  return fmt::sprintf("%3.f%%", CompletedPercent());
}

std::chrono::nanoseconds Bar::TimeElapsed() const {
  std::lock_guard lock(mutex_);
  return timeElapsed_;
}

std::string Bar::TimeElapsedString() const {
  return PrettyTime(TimeElapsed());
}

void Bar::UpdateTiming() {
  std::lock_guard lock(mutex_);
  UpdateTimingLocked();
}

void Bar::SetTimeStarted(Clock::time_point started) {
  std::lock_guard lock(mutex_);
  timeStarted_ = started;
}

// The caller holds mutex_. The first call sets the start to the same instant, so the elapsed time
// is exactly zero unless SetTimeStarted ran before.
void Bar::UpdateTimingLocked() {
  const Clock::time_point now = Clock::now();
  if (!timeStarted_) {
    timeStarted_ = now;
  }
  timeElapsed_ = now - *timeStarted_;
}

// Draws width_ - 1 cells between the ends, whatever the progress. With a width of 20, 10 completed
// cells give 9 fills, the head and 9 empties; 20 give 19 fills and no head. The caller holds
// mutex_, which guards width_.
std::string Bar::BarText(int completedCells) const {
  std::string text(1, LeftEnd);
  if (completedCells > 0) {
    text += Colorize(std::string(static_cast<std::size_t>(completedCells - 1), Fill), Colour::Green);
  }
  if (completedCells > 0 && completedCells < width_) {
    text += Head;
  }
  if (const int empty = width_ - completedCells - 1; empty > 0) {
    text += std::string(static_cast<std::size_t>(empty), Empty);
  }
  text += RightEnd;
  return text;
}

std::string Bar::Render() {
  std::string text;
  std::vector<Decorator> appends;
  std::vector<Decorator> prepends;
  {
    std::lock_guard lock(mutex_);
    // Twenty columns less than the terminal, but at least 5: 80 columns give 60, and 22 give 5.
    width_ = std::max(uilive::TermWidth.load() - 20, 5);
    UpdateTimingLocked();
    // CompletedPercent reads only the atomic count and the fixed total, so it can be called under
    // the lock; TimeElapsed or Width would deadlock here.
    const double fraction = CompletedPercent() / 100;
    text = BarText(static_cast<int>(std::trunc(width_ * fraction)));
    // Copied so that a decorator added by another thread cannot change the lists during the loops
    // below.
    appends = appendFuncs_;
    prepends = prependFuncs_;
  }
  // Decorators read the bar through its accessors, so they run unlocked.
  for (const Decorator& decorator : appends) {
    text += " " + decorator(*this);
  }
  for (const Decorator& decorator : prepends) {
    // Each result goes in front of the text so far, so the decorator prepended last ends up
    // leftmost.
    text = decorator(*this) + " " + text;
  }
  return text + "\n";
}

namespace {

// One template serves every kind in Component. A new kind needs a Render method for this and a
// branch of its own in LeaveFinalLine.
struct ComponentRenderer {
  template <class Kind>
  std::string operator()(const std::shared_ptr<Kind>& component) const {
    return component ? component->Render() : std::string();
  }
};

void WriteStraightToStdout(std::string_view text) {
  static_cast<void>(platform::WriteAll(STDOUT_FILENO, text));
}

}  // namespace

void gracefulRendererHalt(const std::function<void()>& flow) {
  // An exception that left the thread's function would end the process through std::terminate,
  // before anything was reported.
  try {
    flow();
  } catch (...) {
    crash::Hub::Current()->CapturePanic(std::current_exception());
    WriteStraightToStdout(
        "The renderer has crashed and this application is exiting.\n"
        "Anonymous logs are being sent to the server for error logging.\n");
    crash::Hub::Current()->Flush(std::chrono::seconds(5));
    core::exitProcess(1);
  }
}

std::shared_ptr<Renderer> Renderer::New() {
  const Console console = StdoutConsole();
  std::shared_ptr<term::Sink> out = term::StdoutSink();
  // Without colour, frames and permanent lines lose every ANSI sequence.
  if (!console.Coloured()) {
    out = std::make_shared<term::StrippingSink>(std::move(out));
  }
  return New(Options{.out = std::move(out),
                     .renderAnimation = console.Live(),
                     .probe = platform::StdoutTerminalSize,
                     .reporter = nullptr,
                     .refreshInterval = RefreshInterval});
}

// make_shared needs a public constructor; the private Key type marks that constructor as meant for
// this function.
std::shared_ptr<Renderer> Renderer::New(Options options) {
  return std::make_shared<Renderer>(Key{}, std::move(options));
}

// The reporter is copied into the writer's options and not moved, because reportToTaskHub_ still
// tests it afterwards.
Renderer::Renderer(Key /*key*/, Options options)
    : writer_(uilive::Writer::New(std::move(options.out),
                                  uilive::Options{.probe = options.probe, .reporter = options.reporter})),
      renderAnimation_(options.renderAnimation),
      refreshInterval_(options.refreshInterval),
      reportToTaskHub_(!options.reporter) {}

Renderer::~Renderer() {
  // The thread uses this object and must be joined first; destroying a joinable std::thread would
  // end the process.
  static_cast<void>(Stop());
}

Status Renderer::Start() {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (running_) {
    return {};
  }
  if (Status started = writer_->Start(); !started) {
    return Fail(started.error());
  }
  std::shared_ptr<crash::Hub> hub = crash::Hub::Current()->Clone();
  hub->ConfigureScope([](crash::Scope& scope) { scope.SetTag("thread", "Renderer"); });
  if (reportToTaskHub_) {
    writer_->ReportTo(uilive::HubReporter(std::move(hub)));
  }
  {
    std::lock_guard lock(stopMutex_);
    // Cleared before the thread exists. Left over from an earlier Stop, it would end the new
    // thread before its first frame.
    stopping_ = false;
  }
  drawing_ = std::thread([this] { gracefulRendererHalt([this] { DrawUntilStopped(); }); });
  running_ = true;
  return {};
}

void Renderer::DrawUntilStopped() {
  std::unique_lock lock(stopMutex_);
  // A timeout with no stop request yields false and draws, so the first frame comes one interval
  // after the start. The predicate is tested before waiting, so a stop requested during a Tick is
  // not missed.
  while (!stopRequested_.wait_for(lock, refreshInterval_, [this] { return stopping_; })) {
    // Released while drawing, so that Stop can set its flag without waiting for the frame.
    lock.unlock();
    // A frame that cannot be written is simply lost; the next tick tries again.
    static_cast<void>(Tick());
    lock.lock();
  }
}

Status Renderer::Stop() {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (!running_) {
    return {};
  }
  {
    // Final lines come first, while the writer still runs, and the emptied list keeps a last Tick
    // from drawing the components again.
    std::lock_guard lock(mutex_);
    for (const Component& component : components_) {
      LeaveFinalLine(component);
    }
    components_.clear();
  }
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopRequested_.notify_all();
  // Neither mutex_ nor stopMutex_ may be held here: the thread may need both to finish, and the
  // join would wait for ever. The writer stops only after its user is gone.
  drawing_.join();
  running_ = false;
  return writer_->Stop();
}

void Renderer::AddComponent(Component component) {
  std::lock_guard lock(mutex_);
  if (const auto* text = std::get_if<std::shared_ptr<Text>>(&component); text != nullptr && *text) {
    LeaveTextLine(*text);
  }
  components_.push_back(std::move(component));
}

void Renderer::RemoveComponent(const Component& component) {
  std::lock_guard lock(mutex_);
  // Components are equal when they hold the same pointer, not the same content. An unlisted one is
  // ignored, and of duplicates only the first goes.
  if (auto found = std::ranges::find(components_, component); found != components_.end()) {
    LeaveFinalLine(*found);
    components_.erase(found);
  }
}

// A text line says what is under way, so the transcript has it as it
// appears, above the lines of the bars and spinners it heads.
void Renderer::LeaveTextLine(const std::shared_ptr<Text>& text) {
  if (renderAnimation_) {
    return;
  }
  std::string line = text->Get();
  Write(line);
  textsLeft_[text.get()] = std::move(line);
}

void Renderer::LeaveFinalLine(const Component& component) {
  if (renderAnimation_) {
    return;
  }
  if (const auto* text = std::get_if<std::shared_ptr<Text>>(&component)) {
    if (!*text) {
      return;
    }
    // Takes the remembered line out of the map for comparison. A text added as "Copying" prints
    // nothing more if unchanged, but prints "Copied" if that is what it says now.
    const auto left = textsLeft_.extract(text->get());
    if (std::string line = (*text)->Get(); left.empty() || left.mapped() != line) {
      Write(line);
    }
  } else if (const auto* spinner = std::get_if<std::shared_ptr<Spinner>>(&component); spinner && *spinner) {
    Write((*spinner)->FinalLine());
  } else if (const auto* bar = std::get_if<std::shared_ptr<Bar>>(&component); bar && *bar) {
    // Callers take a bar away once its transfer has ended: the bar is silent
    // until then.
    std::string line = (*bar)->Render();
    // Render ends with a line feed and Write adds its own, so one is dropped to avoid a blank
    // line.
    line.pop_back();
    Write(line);
  }
}

// Takes no renderer lock, because the functions that leave lines call it with mutex_ held. The
// line is an argument and not the format, so "50%" prints as it stands.
void Renderer::Write(const std::string& line) {
  // The line is lost only when standard output itself is gone.
  static_cast<void>(writer_->Bypass()->Write(fmt::sprintf("%s\n", line)));
}

void Renderer::SuccessfulTask(const std::string& message) {
  Write(Colorize("+", Colour::Green) + " " + message);
}

Status Renderer::Tick() {
  // Held through the flush, so a component cannot be added or removed halfway through a frame.
  std::lock_guard lock(mutex_);
  if (renderAnimation_) {
    writer_->GetTermSize();
    std::string frame;
    for (const Component& component : components_) {
      frame += std::visit(ComponentRenderer{}, component);
    }
    writer_->Write(frame);
  }
  return writer_->Flush();
}

}  // namespace velm::term::renderer

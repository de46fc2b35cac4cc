#pragma once
// A one-line spinner: a frame character and a text redrawn on the current
// console line with carriage returns, never moving the cursor up or down.
// Off a terminal (term/console.hpp) it draws no frame at all: when it stops
// it leaves its line (prefix and suffix, without the space that parts them
// from the frame) once for each text it was given, then the final message.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/error.hpp"
#include "platform/terminal.hpp"
#include "term/sink.hpp"

namespace velm::term::spinner {

// Frame sets by key, 0 to 48, built on first use: most runs show no spinner.
const std::map<int, std::vector<std::string>>& CharSets();

inline const Error ErrInvalidColor{"invalid color"};

// `text` between the SGR sequence of `codes` (joined by ";") and a full reset;
// plain unless standard output is coloured (term/console.hpp).
std::string Colorize(std::string_view text, const std::vector<int>& codes);
// The SGR code of an accepted colour name.
Result<int> ColorCode(std::string_view name);

class Spinner {
  struct Key {};

 public:
  using Option = std::function<void(Spinner&)>;

  // White frames on standard output, not yet running; then each option.
  // Whether it draws frames is standard output's answer at this moment.
  static std::shared_ptr<Spinner> New(std::vector<std::string> frames, std::chrono::milliseconds delay,
                                      const std::vector<Option>& options = {});
  Spinner(Key key, std::vector<std::string> frames, std::chrono::milliseconds delay);
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;
  ~Spinner();

  // Does nothing while running. Every run begins with the first frame, drawn
  // before Start() returns.
  void Start();
  // Erases the line (off a terminal: leaves it once) and prints the final
  // message; does nothing while stopped.
  // No frame is drawn after it returns, until the next start.
  void Stop();
  void Restart();
  // Colours frames with the named codes, in order, and restarts the spinner.
  // An unknown name changes nothing and gives ErrInvalidColor.
  Status Color(std::initializer_list<std::string_view> names);

  void SetPrefix(std::string prefix);
  // Callers put the step's description here, starting with a space.
  void SetSuffix(std::string suffix);
  void SetFinalMSG(std::string finalMessage);
  void SetWriter(std::shared_ptr<term::Sink> writer);
  [[nodiscard]] bool Active() const;

  // One frame: erase the last one, draw the next (off a terminal, nothing).
  // Returns the pause before the frame after it.
  std::chrono::milliseconds DrawFrame();

 private:
  void RunFrames();
  void EraseLocked();
  void LeaveLineLocked();
  std::chrono::milliseconds DrawFrameLocked();

  const bool live_;
  mutable std::mutex mutex_;
  // Wakes an idle frame task on a start, and the task at the spinner's end.
  std::condition_variable wake_;
  std::chrono::milliseconds delay_;
  std::vector<std::string> chars_;
  std::size_t nextFrame_ = 0;
  std::string prefix_;
  std::string suffix_;
  std::string finalMessage_;
  std::string lastOutput_;
  // Off a terminal: the line of the current prefix and suffix was left.
  bool lineLeft_ = false;
  std::vector<int> colorCodes_{37};
  std::shared_ptr<term::Sink> writer_;
  bool active_ = false;
  bool ending_ = false;
  // The frame task waits for a start rather than for its next frame.
  bool taskIdle_ = false;
  // Counts starts and stops, so the frame task notices a stop even when a
  // start follows it before the task wakes.
  std::uint64_t run_ = 0;
  // One frame task for the spinner's whole life, made at the first start on
  // a terminal:
  // callers that stop and start around every line they print (the
  // development output filter) never wait for a thread to begin or end.
  std::thread task_;
};

}  // namespace velm::term::spinner

/*
 * Animates one console line: each drawing blanks the previous output, then writes a carriage
 * return, the prefix, a coloured frame and the suffix. Start() draws a run's first frame on the
 * caller's thread and a single background task draws the later ones, so both work under mutex_;
 * the methods ending in Locked expect it to be held. Starts and stops both raise run_, which tells
 * the task that the run it was drawing is over. lastOutput_ remembers what is on the line, and the
 * next erase is measured from it.
 */
#include "term/spinner.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <utility>

#include "term/console.hpp"

namespace velm::term::spinner {
namespace {

// UTF-8 for one code point.
std::string Utf8(char32_t point) {
  std::string bytes;
  if (point < 0x80) {
    bytes += static_cast<char>(point);
  } else if (point < 0x800) {
    bytes += static_cast<char>(0xC0 | (point >> 6));
    bytes += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    bytes += static_cast<char>(0xE0 | (point >> 12));
    bytes += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    // The clock faces take this branch: 0x1F550 splits into 0, 0x1F, 0x15 and 0x10, which gives
    // the bytes F0 9F 95 90.
    bytes += static_cast<char>(0xF0 | (point >> 18));
    bytes += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (point & 0x3F));
  }
  return bytes;
}

// The hours follow one another without a gap: 0x1F550 + 11 is twelve o'clock, 0x1F55B, and the
// half hours begin right after it.
constexpr char32_t kOneOClock = 0x1F550;
constexpr char32_t kOneThirty = 0x1F55C;

std::vector<std::string> HourFaces() {
  std::vector<std::string> faces;
  for (char32_t hour = 0; hour < 12; ++hour) {
    faces.push_back(Utf8(kOneOClock + hour));
  }
  return faces;
}

std::vector<std::string> HourAndHalfHourFaces() {
  std::vector<std::string> faces;
  for (char32_t hour = 0; hour < 12; ++hour) {
    // Each hour is followed by its own half hour, so the 24 faces advance in half-hour steps.
    faces.push_back(Utf8(kOneOClock + hour));
    faces.push_back(Utf8(kOneThirty + hour));
  }
  return faces;
}

// Callers pick a set by its number, as createSpinner() does with 9, so renumbering changes what
// they show. Frames within one set may differ in length.
std::map<int, std::vector<std::string>> BuildCharSets() {
  return {
      {0, {"←", "↖", "↑", "↗", "→", "↘", "↓", "↙"}},
      {1, {"▁", "▃", "▄", "▅", "▆", "▇", "█", "▇", "▆", "▅", "▄", "▃", "▁"}},
      {2, {"▖", "▘", "▝", "▗"}},
      {3, {"┤", "┘", "┴", "└", "├", "┌", "┬", "┐"}},
      {4, {"◢", "◣", "◤", "◥"}},
      {5, {"◰", "◳", "◲", "◱"}},
      {6, {"◴", "◷", "◶", "◵"}},
      {7, {"◐", "◓", "◑", "◒"}},
      {8, {".", "o", "O", "@", "*"}},
      {9, {"|", "/", "-", "\\"}},
      {10, {"◡◡", "⊙⊙", "◠◠"}},
      {11, {"⣾", "⣽", "⣻", "⢿", "⡿", "⣟", "⣯", "⣷"}},
      {12, {">))'>", " >))'>", "  >))'>", "   >))'>", "    >))'>", "   <'((<", "  <'((<", " <'((<"}},
      {13, {"⠁", "⠂", "⠄", "⡀", "⢀", "⠠", "⠐", "⠈"}},
      {14, {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"}},
      {15, {"▓", "▒", "░"}},
      {16, {"■", "□", "▪", "▫"}},
      {17, {"←", "↑", "→", "↓"}},
      {18, {"╫", "╪"}},
      {19, {"⇐", "⇖", "⇑", "⇗", "⇒", "⇘", "⇓", "⇙"}},
      {20, {"⠁", "⠁", "⠉", "⠙", "⠚", "⠒", "⠂", "⠂", "⠒", "⠲", "⠴", "⠤", "⠄", "⠄", "⠤",
            "⠠", "⠠", "⠤", "⠦", "⠖", "⠒", "⠐", "⠐", "⠒", "⠓", "⠋", "⠉", "⠈", "⠈"}},
      {21, {"⠈", "⠉", "⠋", "⠓", "⠒", "⠐", "⠐", "⠒", "⠖", "⠦", "⠤", "⠠",
            "⠠", "⠤", "⠦", "⠖", "⠒", "⠐", "⠐", "⠒", "⠓", "⠋", "⠉", "⠈"}},
      {22, {"⠁", "⠉", "⠙", "⠚", "⠒", "⠂", "⠂", "⠒", "⠲", "⠴", "⠤", "⠄",
            "⠄", "⠤", "⠴", "⠲", "⠒", "⠂", "⠂", "⠒", "⠚", "⠙", "⠉", "⠁"}},
      {23, {"⠋", "⠙", "⠚", "⠒", "⠂", "⠂", "⠒", "⠲", "⠴", "⠦", "⠖", "⠒", "⠐", "⠐", "⠒", "⠓", "⠋"}},
      {24, {"ｦ", "ｧ", "ｨ", "ｩ", "ｪ", "ｫ", "ｬ", "ｭ", "ｮ", "ｯ"}},
      {25, {".", "..", "..."}},
      {26, {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█", "▉", "▊", "▋", "▌", "▍", "▎", "▏",
            "▏", "▎", "▍", "▌", "▋", "▊", "▉", "█", "▇", "▆", "▅", "▄", "▃", "▂", "▁"}},
      {27, {".", "o", "O", "°", "O", "o", "."}},
      {28, {"+", "x"}},
      {29, {"v", "<", "^", ">"}},
      {30, {">>--->", " >>--->", "  >>--->", "   >>--->", "    >>--->", "     >>--->"}},
      {31, {"|", "||", "|||", "||||", "|||||", "||||||", "|||||", "||||", "|||", "||", "|"}},
      {32, {"[    ]", "[=   ]", "[==  ]", "[=== ]", "[====]", "[ ===]", "[  ==]", "[   =]"}},
      {33,
       {"(*-----)", "(-*----)", "(--*---)", "(---*--)", "(----*-)", "(-----*)", "(----*-)", "(---*--)",
        "(--*---)", "(-*----)"}},
      {34,
       {"▒▒▒▒▒▒▒▒▒▒", "█▒▒▒▒▒▒▒▒▒", "██▒▒▒▒▒▒▒▒", "███▒▒▒▒▒▒▒", "████▒▒▒▒▒▒", "█████▒▒▒▒▒", "██████▒▒▒▒",
        "███████▒▒▒", "████████▒▒", "█████████▒", "██████████"}},
      {35, {"[>   ]", "[>>  ]", "[>>> ]", "[>>>>]", "[ >>>]", "[  >>]", "[   >]", "[    ]"}},
      {36, {"🌍", "🌎", "🌏"}},
      {37, HourFaces()},
      {38, HourAndHalfHourFaces()},
      {39, {"🌑", "🌒", "🌓", "🌔", "🌕", "🌖", "🌗", "🌘"}},
      {40, {"▉", "▊", "▋", "▌", "▍", "▎", "▏", "▎", "▍", "▌", "▋", "▊", "▉"}},
      {41, {"◇", "◈", "◆"}},
      {42, {"⬒", "⬔", "⬓", "⬕"}},
      {43, {"⬖", "⬘", "⬗", "⬙"}},
      {44,
       {"( ●    )", "(  ●   )", "(   ●  )", "(    ● )", "(     ●)", "(    ● )", "(   ●  )", "(  ●   )",
        "( ●    )", "(●     )"}},
      {45, {"♠", "♣", "♥", "♦"}},
      {46, {"➞", "➟", "➠", "➡", "➠", "➟"}},
      {47, {"✶", "✸", "✹", "✺", "✹", "✷"}},
      {48, {"▌", "▀", "▐", "▄"}},
  };
}

struct NamedColor {
  std::string_view name;
  int code;
};

// Names match exactly, case included, and several share a code: "red" and "fgRed" are both 31.
// Keep the array size equal to the list: spare entries would have an empty name and code 0, and
// ColorCode() would accept the empty name.
constexpr std::array<NamedColor, 50> kColors = {{
    {"black", 30},       {"red", 31},         {"green", 32},        {"yellow", 33},    {"blue", 34},
    {"magenta", 35},     {"cyan", 36},        {"white", 37},        {"reset", 0},      {"bold", 1},
    {"faint", 2},        {"italic", 3},       {"underline", 4},     {"blinkslow", 5},  {"blinkrapid", 6},
    {"reversevideo", 7}, {"concealed", 8},    {"crossedout", 9},    {"fgBlack", 30},   {"fgRed", 31},
    {"fgGreen", 32},     {"fgYellow", 33},    {"fgBlue", 34},       {"fgMagenta", 35}, {"fgCyan", 36},
    {"fgWhite", 37},     {"fgHiBlack", 90},   {"fgHiRed", 91},      {"fgHiGreen", 92}, {"fgHiYellow", 93},
    {"fgHiBlue", 94},    {"fgHiMagenta", 95}, {"fgHiCyan", 96},     {"fgHiWhite", 97}, {"bgBlack", 40},
    {"bgRed", 41},       {"bgGreen", 42},     {"bgYellow", 43},     {"bgBlue", 44},    {"bgMagenta", 45},
    {"bgCyan", 46},      {"bgWhite", 47},     {"bgHiBlack", 100},   {"bgHiRed", 101},  {"bgHiGreen", 102},
    {"bgHiYellow", 103}, {"bgHiBlue", 104},   {"bgHiMagenta", 105}, {"bgHiCyan", 106}, {"bgHiWhite", 107},
}};

std::size_t CodePoints(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the three bytes of an
    // arrow count as one.
    count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  }
  return count;
}

}  // namespace

const std::map<int, std::vector<std::string>>& CharSets() {
  // Never destroyed: a spinner thread may still draw while the process exits.
  static const auto* const sets = new std::map<int, std::vector<std::string>>(BuildCharSets());
  return *sets;
}

// Codes {1, 36} around "|" give ESC "[1;36m", the bar, then ESC "[0m". An empty list gives ESC
// "[m", which terminals take as a reset.
std::string Colorize(std::string_view text, const std::vector<int>& codes) {
  if (!StdoutConsole().Coloured()) {
    return std::string(text);
  }
  return fmt::format("\x1b[{}m{}\x1b[0m", fmt::join(codes, ";"), text);
}

Result<int> ColorCode(std::string_view name) {
  for (const NamedColor& color : kColors) {
    if (color.name == name) {
      return color.code;
    }
  }
  return Fail(ErrInvalidColor);
}

// Options run in order on the finished object, so a later one overrides an earlier one, and they
// may call its public methods.
std::shared_ptr<Spinner> Spinner::New(std::vector<std::string> frames, std::chrono::milliseconds delay,
                                      const std::vector<Option>& options) {
  auto spinner = std::make_shared<Spinner>(Key{}, std::move(frames), delay);
  for (const Option& option : options) {
    option(*spinner);
  }
  return spinner;
}

// live_ is settled here from standard output and stays fixed; giving the spinner another writer
// later does not change it.
Spinner::Spinner(Key /*key*/, std::vector<std::string> frames, std::chrono::milliseconds delay)
    : live_(StdoutConsole().Live()), delay_(delay), chars_(std::move(frames)), writer_(term::StdoutSink()) {}

Spinner::~Spinner() {
  Stop();
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the task cannot miss it between testing its wait condition and going
    // to sleep.
    ending_ = true;
  }
  wake_.notify_all();
  // There is no task to join if the spinner never started on a terminal. Otherwise the join must
  // come before the members the task uses are destroyed.
  if (task_.joinable()) {
    task_.join();
  }
}

// The first frame is drawn here and the frame task is only woken when it
// idles: a caller that stops and starts around every line it prints costs no
// hand-over between threads.
void Spinner::Start() {
  bool wakeTask = false;
  {
    std::lock_guard lock(mutex_);
    if (active_) {
      return;
    }
    // Set off a terminal too, since Stop() leaves the line and prints the final message only for
    // an active spinner.
    active_ = true;
    ++run_;
    if (!live_) {
      return;  // off a terminal there are no frames to draw
    }
    DrawFrameLocked();
    // The new task blocks on the mutex until this block ends. It then finds active_ set and goes
    // straight to its first pause, so it needs no wake-up.
    if (!task_.joinable()) {
      task_ = std::thread([this] { RunFrames(); });
    }
    // A task still in its pause is left alone. With a 200 ms delay and a restart 50 ms into the
    // pause, it notices the new run at 200 ms, pauses afresh and draws at 400 ms.
    wakeTask = taskIdle_;
  }
  if (wakeTask) {
    wake_.notify_all();
  }
}

// The frame task is not woken: it finds the run over when its pause ends and
// draws nothing for it.
void Spinner::Stop() {
  std::lock_guard lock(mutex_);
  if (!active_) {
    return;
  }
  active_ = false;
  // The erase comes first so that the text left behind starts on a blank line. The lock is held
  // throughout, so the task cannot draw between these writes.
  EraseLocked();
  LeaveLineLocked();
  if (!finalMessage_.empty()) {
    // Written as given, with no newline added, and kept for the next stop as well.
    static_cast<void>(writer_->Write(finalMessage_));
  }
  ++run_;
  // The next run begins again with the first frame.
  nextFrame_ = 0;
}

// On a stopped spinner this is a plain start; on a running one the final message is printed in
// between. The lock is not held across the two calls.
void Spinner::Restart() {
  Stop();
  Start();
}

// All names are looked up before anything is stored, so a bad one leaves the old colours and the
// current run untouched. The new codes replace the old ones.
Status Spinner::Color(std::initializer_list<std::string_view> names) {
  std::vector<int> codes;
  for (const std::string_view name : names) {
    Result<int> code = ColorCode(name);
    if (!code) {
      return Fail(code.error());
    }
    codes.push_back(*code);
  }
  {
    std::lock_guard lock(mutex_);
    colorCodes_ = std::move(codes);
  }
  // Called after the lock is released, because Stop() and Start() take the same non-recursive
  // mutex.
  Restart();
  return {};
}

void Spinner::SetPrefix(std::string prefix) {
  std::lock_guard lock(mutex_);
  prefix_ = std::move(prefix);
  // Any call counts as new text, even with an unchanged value, so the line is left again at the
  // next stop. On a terminal the text appears with the next frame.
  lineLeft_ = false;
}

void Spinner::SetSuffix(std::string suffix) {
  std::lock_guard lock(mutex_);
  suffix_ = std::move(suffix);
  lineLeft_ = false;
}

void Spinner::SetFinalMSG(std::string finalMessage) {
  std::lock_guard lock(mutex_);
  finalMessage_ = std::move(finalMessage);
}

// Takes effect with the next write, which may be the erase of a frame drawn through the previous
// sink. The pointer must not be null, as the writes do not check it.
void Spinner::SetWriter(std::shared_ptr<term::Sink> writer) {
  std::lock_guard lock(mutex_);
  writer_ = std::move(writer);
}

bool Spinner::Active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

// Steps the animation by hand, whether or not a run is active, and shares the frame position with
// the task.
std::chrono::milliseconds Spinner::DrawFrame() {
  std::lock_guard lock(mutex_);
  return DrawFrameLocked();
}

// Frames are drawn only under the lock and only while the run they belong
// to lasts, so none appears after Stop() has returned. Start() drew each
// run's first frame; the task draws the next ones, one delay apart.
void Spinner::RunFrames() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Start() reads this under the same lock to decide whether a wake-up is needed. The wait below
    // releases the lock while it sleeps.
    taskIdle_ = true;
    wake_.wait(lock, [this] { return active_ || ending_; });
    taskIdle_ = false;
    if (ending_) {
      return;
    }
    // Comparing run numbers catches a stop followed by a start within one pause, when active_
    // alone would look unchanged.
    const std::uint64_t run = run_;
    const auto runOver = [this, run] { return run_ != run || ending_; };
    // False means the delay passed with the run still going, so a frame is due. True means the run
    // or the spinner ended, and the outer loop decides which.
    while (!wake_.wait_for(lock, delay_, runOver)) {
      DrawFrameLocked();
    }
  }
}

// Blanks the line from its first column, so a shorter next frame leaves
// nothing of a longer one behind.
void Spinner::EraseLocked() {
  if (lastOutput_.empty()) {
    return;
  }
  // "| Building " has 11 code points, so 11 spaces go out between two carriage returns, leaving
  // the cursor in the first column.
  static_cast<void>(writer_->Write("\r" + std::string(CodePoints(lastOutput_), ' ') + "\r"));
  // Marks the line as blank, so a second erase cannot wipe text the caller has printed there
  // since.
  lastOutput_.clear();
}

// Callers stop the spinner around every line they print: its line is left
// once for each text they give it, not once per pause.
void Spinner::LeaveLineLocked() {
  if (live_ || lineLeft_) {
    return;
  }
  const std::string line = prefix_ + suffix_;
  // Drops the space that would part the suffix from a frame: " Building" becomes "Building". Text
  // of spaces alone writes nothing and leaves lineLeft_ unset.
  const std::size_t text = line.find_first_not_of(' ');
  if (text == std::string::npos) {
    return;
  }
  // A line that cannot be written is lost with standard output itself.
  static_cast<void>(writer_->Write(line.substr(text) + "\n"));
  lineLeft_ = true;
}

std::chrono::milliseconds Spinner::DrawFrameLocked() {
  EraseLocked();
  // The empty check also keeps the modulo below from dividing by zero.
  if (live_ && !chars_.empty()) {
    const std::string& frame = chars_[nextFrame_ % chars_.size()];
    nextFrame_ = (nextFrame_ + 1) % chars_.size();
    // A frame that cannot be written is lost; the next one tries again.
    static_cast<void>(writer_->Write("\r" + prefix_ + Colorize(frame, colorCodes_) + suffix_ + " "));
    // Kept without the colour codes, which take up no columns and must not be counted by the
    // erase.
    lastOutput_ = prefix_ + frame + suffix_ + " ";
  }
  return delay_;
}

}  // namespace velm::term::spinner

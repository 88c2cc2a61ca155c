/*
 * Keeps one status line current on a terminal. start records a step and its start time and draws
 * at once, a ticker thread redraws every quarter second, and stop or interrupt erase the line. The
 * caller's thread and the ticker share all state under one mutex, and the ticker ends only when
 * the destructor sets closing_. Each drawing goes through progress_text, which fits the text by
 * counting columns per UTF-8 character.
 */
#include "host/cli/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/files/message_text.hpp"

namespace zeb::host {
namespace {

// How often the clock is looked at; the line changes only when its seconds do.
constexpr std::chrono::milliseconds TICK{250};

// One character as the terminal shows it, with the columns it may take.
struct Glyph {
  std::string bytes;
  // Columns counted: 1 for ASCII and for each "?", 2 for any valid multi-byte character.
  int width;
};
using Glyphs = std::vector<Glyph>;

Glyphs glyphs_of(const std::string& text) {
  Glyphs glyphs;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      const bool control = lead < 0x20 || lead == 0x7F;
      glyphs.push_back({control ? "?" : std::string(1, static_cast<char>(lead)), 1});
      ++i;
      continue;
    }
    // The length comes from the lead byte alone. Leads 0x80..0xC1 (continuation bytes and overlong
    // two-byte leads) and 0xF5 and above get 0 and become "?".
    const std::size_t length = lead >= 0xF0 && lead < 0xF5   ? 4
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                                                             : 0;
    // A sequence cut off by the end of the text, or with a byte not of the form 10xxxxxx, yields
    // one "?" and resumes at the next byte.
    bool valid = length > 0 && i + length <= size;
    for (std::size_t k = 1; valid && k < length; ++k) valid = (bytes[i + k] & 0xC0) == 0x80;
    // C1 controls (U+0080..U+009F) move the cursor on some terminals.
    if (valid && lead == 0xC2 && bytes[i + 1] < 0xA0) valid = false;
    if (!valid) {
      glyphs.push_back({"?", 1});
      ++i;
      continue;
    }
    glyphs.push_back({text.substr(i, length), 2});
    i += length;
  }
  return glyphs;
}

int width_of(const Glyphs& glyphs) {
  int width = 0;
  for (const Glyph& glyph : glyphs) width += glyph.width;
  return width;
}

std::string text_of(const Glyphs& glyphs) {
  std::string text;
  for (const Glyph& glyph : glyphs) text += glyph.bytes;
  return text;
}

// The longest run from the start (or from the end) that fits in width columns.
Glyphs first_fitting(const Glyphs& glyphs, int width) {
  Glyphs kept;
  for (const Glyph& glyph : glyphs) {
    // Stops at the first glyph that does not fit rather than skipping it, so the kept run stays
    // contiguous.
    if (glyph.width > width) break;
    width -= glyph.width;
    kept.push_back(glyph);
  }
  return kept;
}

Glyphs last_fitting(const Glyphs& glyphs, int width) {
  Glyphs kept;
  for (auto glyph = glyphs.rbegin(); glyph != glyphs.rend(); ++glyph) {
    if (glyph->width > width) break;
    width -= glyph->width;
    kept.insert(kept.begin(), *glyph);
  }
  return kept;
}

}  // namespace

std::string elapsed_text(double seconds) {
  // Negative, NaN and infinite times show as 0:00. Fractions are dropped, so 7.9 seconds is
  // "0:07".
  const auto total = static_cast<long long>(std::isfinite(seconds) && seconds > 0 ? seconds : 0);
  const long long hours = total / 3600, minutes = total / 60 % 60, secs = total % 60;
  char text[48];
  if (hours > 0)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, secs);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, secs);
  return text;
}

std::string progress_text(const std::string& prefix, const std::string& step_text, double seconds,
                          int columns) {
  // One column short of the width, so the last column is never written. A width of 0 or less
  // leaves a budget of 0.
  const int budget = std::max(columns - 1, 0);
  const Glyphs head = glyphs_of(prefix.empty() ? std::string() : printable(prefix) + ": ");
  const Glyphs clock = glyphs_of("  " + elapsed_text(seconds));
  // The step's first word ("reading", "writing") stays; what follows it, a file name, gives way
  // from its left end, where a long path is least telling.
  const std::string step = printable(step_text);
  const std::size_t blank = step.find(' ');
  const Glyphs verb = glyphs_of(blank == std::string::npos ? step : step.substr(0, blank + 1));
  const Glyphs name =
      glyphs_of(blank == std::string::npos ? std::string() : step.substr(blank + 1));

  Glyphs whole = head;
  whole.insert(whole.end(), verb.begin(), verb.end());
  whole.insert(whole.end(), name.begin(), name.end());
  whole.insert(whole.end(), clock.begin(), clock.end());
  if (width_of(whole) <= budget) return text_of(whole);

  // Everything but the name, plus 3 for "...". For "frame 3 of 24", "reading " and "  0:07" this
  // is 15 + 8 + 3 + 6 = 32, so 40 columns leave 7 for the name's end.
  const int fixed = width_of(head) + width_of(verb) + 3 + width_of(clock);
  if (!name.empty() && fixed < budget) {
    const Glyphs tail = last_fitting(name, budget - fixed);
    // Empty when one column is left and the name ends in a two-column character; the whole line is
    // then cut from the right instead.
    if (!tail.empty())
      return text_of(head) + text_of(verb) + "..." + text_of(tail) + text_of(clock);
  }
  return text_of(first_fitting(whole, budget));
}

int terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    char* end = nullptr;
    const long value = std::strtol(columns, &end, 10);
    if (end != columns && *end == '\0' && value > 0 && value < 100000)
      return static_cast<int>(value);
  }
  return 80;
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

ProgressLine::ProgressLine(bool enabled, std::FILE* out, int columns)
    : enabled_(enabled), out_(out), columns_(columns) {}

ProgressLine::~ProgressLine() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    running_ = false;
    clear_locked();
  }
  // Notified after the lock is released, so the woken ticker can take it, see closing_ and leave
  // its loop before the join.
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void ProgressLine::set_prefix(std::string prefix) {
  if (!enabled_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  prefix_ = std::move(prefix);
  if (running_) draw_locked(true);
}

void ProgressLine::start(std::string step) {
  if (!enabled_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  step_ = std::move(step);
  started_ = std::chrono::steady_clock::now();
  running_ = true;
  hold_tick_ = false;
  draw_locked(true);
  // One ticker serves every later step. It idles through stop and ends only in the destructor.
  if (!ticker_.joinable()) ticker_ = std::thread(&ProgressLine::tick, this);
}

void ProgressLine::stop() {
  if (!enabled_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
  clear_locked();
}

void ProgressLine::begin(std::string label) { start(std::move(label)); }

void ProgressLine::finish() { stop(); }

void ProgressLine::interrupt() {
  if (!enabled_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  clear_locked();
  // The tick after this skips its drawing once, so the caller's text gets out before the line
  // returns.
  hold_tick_ = true;
}

void ProgressLine::draw_locked(bool force) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  const int columns = columns_ > 0 ? columns_ : terminal_columns(::fileno(out_));
  std::string text = progress_text(prefix_, step_, seconds, columns);
  // Ticks write only when the text differs, usually because the seconds moved. Forced draws always
  // write.
  if (!force && visible_ && text == shown_) return;
  // \r returns to column 0 and ESC[K erases what a longer previous text left.
  std::fprintf(out_, "\r%s\033[K", text.c_str());
  std::fflush(out_);
  visible_ = true;
  shown_ = std::move(text);
}

void ProgressLine::clear_locked() {
  if (!visible_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  visible_ = false;
}

void ProgressLine::tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closing_) {
    wake_.wait_for(lock, TICK);
    if (closing_ || !running_) continue;
    if (hold_tick_) {
      hold_tick_ = false;
      continue;
    }
    draw_locked(false);
  }
}

}  // namespace zeb::host

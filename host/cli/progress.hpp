// The progress line of zeb-host on stderr: one line that names what is being done ("reading
// FILE", "bloom", "tonemap", "writing FILE"), behind a prefix such as "frame 3 of 24" when there
// is one, with the time the step has taken so far. It is redrawn in place as the clock moves,
// cut to the terminal's width so that it never wraps, and cleared when the step ends. The module
// says nothing while it filters, so the line tells time rather than a share of the work.
//
// Drawn only on a terminal; on a pipe or a file it writes nothing at all, so logs and test output
// stay clean.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace zeb::host {

class ProgressLine {
 public:
  // enabled: usually stderr_is_terminal() and not --quiet. columns: the width to fit, or 0 to ask
  // the terminal behind out at every drawing (it may be resized meanwhile).
  explicit ProgressLine(bool enabled, std::FILE* out = stderr, int columns = 0);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Shown in front of every step until changed, e.g. "frame 3 of 24"; empty for none.
  void set_prefix(std::string prefix);
  // A step begins: drawn at once with its clock at 0:00, then again each time the clock moves.
  void start(std::string step);
  // The step is over: the line is cleared and stays so until the next start.
  void stop();

  // The same by other names: a step called label begins, and is over.
  void begin(std::string label);
  void finish();
  // Clears the line before other text goes to the terminal; the clock's next tick draws it again.
  void interrupt();

 private:
  void draw_locked(bool force);
  void clear_locked();
  void tick();

  const bool enabled_;
  std::FILE* const out_;
  const int columns_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread ticker_;
  bool closing_ = false;
  bool running_ = false;    // a step is under way
  bool visible_ = false;    // the line is on the terminal
  bool hold_tick_ = false;  // an interrupt just cleared the line: let the other text out first
  std::string prefix_;
  std::string step_;
  std::chrono::steady_clock::time_point started_;
  std::string shown_;
};

// The line's text for a terminal `columns` wide: "PREFIX: STEP  M:SS". It is kept below the
// last column (writing there wraps on some terminals): the end of a long file name gives way
// first ("reading ...shot_0001.exr"), then the rest from the right. Control characters and bytes
// that are not UTF-8 show escaped, as everywhere zeb-host prints names (printable()); every
// character beyond ASCII counts two columns, so wide characters never wrap the line either.
std::string progress_text(const std::string& prefix, const std::string& step, double seconds,
                          int columns);
// "0:07", "12:30", "1:02:03".
std::string elapsed_text(double seconds);
// The columns of the terminal on fd: its window size, else $COLUMNS, else 80.
int terminal_columns(int fd);
bool stderr_is_terminal();

}  // namespace zeb::host

/*
 * Sends the module's lines to stdout and the host's notes, escaped, to err, clearing the progress
 * line first wherever they share a terminal; quiet drops both.
 */
#include "host/cli/console.hpp"

#include <unistd.h>

#include "host/app/standard_output.hpp"
#include "host/files/message_text.hpp"

namespace zeb::host {

Console::Console(bool quiet, std::FILE* err)
    : quiet_(quiet),
      err_(err),
      stdout_terminal_(::isatty(STDOUT_FILENO) == 1),
      progress_(!quiet && ::isatty(::fileno(err)) == 1, err) {}

void Console::note(const std::string& text) {
  if (quiet_) return;
  progress_.interrupt();
  std::fprintf(err_, "zeb-host: %s\n", printable(text).c_str());
}

void Console::message(const std::string& line) {
  if (quiet_) return;
  // With stdout redirected, the module's lines never touch the terminal, so the progress line is
  // left drawn.
  if (stdout_terminal_) progress_.interrupt();
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  flush_stdout();
}

}  // namespace zeb::host

// What zeb-host tells the user besides its refusals: the module's message window on stdout, one
// line per message exactly as sent, and on stderr its notes ("wrote FILE") and the progress line
// of the step under way. --quiet silences all three; refusals and errors are the caller's and
// always shown.
#pragma once

#include <cstdio>
#include <string>

#include "host/cli/progress.hpp"
#include "host/jobs/job_report.hpp"

namespace zeb::host {

class Console : public JobReport {
 public:
  // The progress line is drawn when err is a terminal and not quiet.
  explicit Console(bool quiet, std::FILE* err = stderr);

  bool quiet() const { return quiet_; }
  // "zeb-host: text" on its own line, the progress line cleared first; nothing when quiet. The
  // names in it are shown escaped (printable()): a note may quote a name taken from a file.
  void note(const std::string& text) override;
  // The line on stdout as the module sent it, flushed; nothing when quiet. The progress line shares
  // the terminal with the module's lines only when stdout is that terminal too: then it is cleared
  // first.
  void message(const std::string& line) override;
  void begin(const std::string& step) override { progress_.start(step); }
  void finish() override { progress_.stop(); }
  ProgressLine& progress() { return progress_; }

 private:
  bool quiet_;
  std::FILE* err_;
  bool stdout_terminal_;
  ProgressLine progress_;
};

}  // namespace zeb::host

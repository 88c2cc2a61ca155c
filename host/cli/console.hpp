// What zeb-host tells the user on stderr besides its refusals: notes ("wrote FILE") and the
// progress line. --quiet silences both; refusals and errors are the caller's and always shown.
#pragma once

#include <cstdio>
#include <string>

#include "host/cli/progress.hpp"

namespace zeb::host {

class Console {
 public:
  // The progress line is drawn when err is a terminal and not quiet.
  explicit Console(bool quiet, std::FILE* err = stderr);

  bool quiet() const { return quiet_; }
  // "zeb-host: text" on its own line, the progress line cleared first; nothing when quiet.
  void note(const std::string& text);
  ProgressLine& progress() { return progress_; }

 private:
  bool quiet_;
  std::FILE* err_;
  ProgressLine progress_;
};

}  // namespace zeb::host

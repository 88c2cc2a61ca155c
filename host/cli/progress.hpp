// A progress bar on stderr for the long passes, drawn only when stderr is a terminal; on a pipe
// or a file it writes nothing at all, so logs and test output stay clean.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/app/pass_progress.hpp"

namespace zeb::host {

class ProgressBar : public PassProgress {
 public:
  // enabled: usually stderr_is_terminal().
  explicit ProgressBar(bool enabled, std::FILE* out = stderr);
  ~ProgressBar() override;

  bool enabled() const override { return enabled_; }
  // Starts a bar for a stretch of total units.
  void begin(std::string label, int64_t total) override;
  void update(int64_t done) override;
  // Clears the bar's line; done for good.
  void finish() override;
  // Clears the line before other text goes to the terminal; the next update redraws the bar.
  void interrupt() override;

 private:
  void draw();

  bool enabled_;
  std::FILE* out_;
  std::string label_;
  int64_t total_ = 0;
  int64_t done_ = 0;
  int shown_permille_ = -1;
  bool visible_ = false;
};

bool stderr_is_terminal();

}  // namespace zeb::host

// How far a long pass has come, as the session reports it. The command line draws it; the
// session only says what is happening, so it stays free of any terminal handling.
#pragma once

#include <cstdint>
#include <string>

namespace zeb::host {

class PassProgress {
 public:
  virtual ~PassProgress() = default;

  // False when nothing is shown: the session then spares the pass its progress hook.
  virtual bool enabled() const = 0;
  // A stretch of total units, called label.
  virtual void begin(std::string label, int64_t total) = 0;
  virtual void update(int64_t done) = 0;
  // Done for good.
  virtual void finish() = 0;
  // Other text is about to go to the terminal; the next update shows the progress again.
  virtual void interrupt() = 0;
};

}  // namespace zeb::host

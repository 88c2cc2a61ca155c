// Which long pass is running, as the session reports it. The command line draws it; the
// session only says what is happening, so it stays free of any terminal handling. The module
// says nothing while it filters, so a pass has a beginning and an end, and no share done.
#pragma once

#include <string>

namespace zeb::host {

class PassProgress {
 public:
  virtual ~PassProgress() = default;

  // A pass called label begins.
  virtual void begin(std::string label) = 0;
  // The pass is over.
  virtual void finish() = 0;
  // Other text is about to go to the terminal; the progress shows again afterwards.
  virtual void interrupt() = 0;
};

}  // namespace zeb::host

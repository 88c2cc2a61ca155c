// Where a job reports while it works, for its caller to show: the module's message window and the
// long steps (session_report.hpp), and the notes a user should read. zeb-host's console
// implements it with its progress line on stderr and the module's lines on stdout; a script
// implements it with its own callbacks. Refusals and failures are not reported here: a job throws
// them, as std::runtime_error with one line naming the file and the problem.
#pragma once

#include <string>

#include "host/app/session_report.hpp"

namespace zeb::host {

class JobReport : public SessionReport {
 public:
  // A note for the user: "wrote FILE", what a writer left out or changed, the part and layer an
  // image was taken from, a lock waited for.
  virtual void note(const std::string& text) = 0;
};

}  // namespace zeb::host

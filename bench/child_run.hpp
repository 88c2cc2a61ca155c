// zeb-host run as a child process and measured: wall time and peak resident set, through
// wait4, so that the peak is the child's alone. Shared by the benchmark programs that run it.
#pragma once

#include <string>
#include <vector>

namespace zeb::bench {

struct Measure {
  double seconds = 0;
  double peak_mib = 0;  // the largest resident set of the process or any one it waited for
};

// Runs args with stdout to /dev/null and stderr appended to log. Throws when it cannot be
// started, ends by a signal or exits with a status other than 0.
Measure run_measured(const std::vector<std::string>& args, const std::string& log);

}  // namespace zeb::bench

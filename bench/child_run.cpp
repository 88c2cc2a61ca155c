/*
 * Runs a command as a forked child, discarding its stdout and appending its stderr to a log. Waits
 * for it with wait4, and returns the wall time and the peak resident set reported for it.
 */
#include "child_run.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zeb::bench {

Measure run_measured(const std::vector<std::string>& args, const std::string& log) {
  std::fflush(stdout);  // or the child would write this process's pending lines again
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A failed redirect or exec ends the child with status 127 through _Exit, skipping stdio
    // flushes. The parent then sees a nonzero exit and throws.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(127);
    if (std::freopen(log.c_str(), "a", stderr) == nullptr) std::_Exit(127);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  // Only an exit with status 0 counts; a signal or any other status throws.
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(args[0] + " " + args[1] + " failed; see " + log);
  Measure measure;
  // Timed from before the fork to after the reap, so process start-up and exec are included.
  measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measure.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return measure;
}

}  // namespace zeb::bench

#include "host/app/standard_output.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace zeb::host {
namespace {

std::atomic<int> first_failure{0};

}  // namespace

void flush_stdout() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int reason = errno;
  if (!flushed || std::ferror(stdout)) {
    int none = 0;
    first_failure.compare_exchange_strong(none, !flushed && reason != 0 ? reason : -1);
  }
}

int stdout_failure() {
  flush_stdout();
  return first_failure.load();
}

}  // namespace zeb::host

/*
 * Keeps the first failure of stdout in an atomic shared by every flush. When SIGPIPE is at its
 * default at start, it also moves the ending by SIGPIPE from the failing write to
 * end_by_broken_pipe.
 */
#include "host/app/standard_output.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace zeb::host {
namespace {

std::atomic<int> first_failure{0};
bool pipe_signal_deferred = false;

}  // namespace

void flush_stdout() {
  // Cleared first, so a stale errno is not taken as this flush's reason.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int reason = errno;
  if (!flushed || std::ferror(stdout)) {
    int none = 0;
    // Only the first failure is kept. A failure seen only through the error flag, such as an
    // earlier failed printf, records -1.
    first_failure.compare_exchange_strong(none, !flushed && reason != 0 ? reason : -1);
  }
}

int stdout_failure() {
  flush_stdout();
  return first_failure.load();
}

void defer_broken_pipe() {
  struct sigaction previous {};
  // sa_handler shares storage with sa_sigaction, so a SA_SIGINFO handler must be ruled out
  // separately.
  if (::sigaction(SIGPIPE, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL ||
      (previous.sa_flags & SA_SIGINFO))
    return;
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  pipe_signal_deferred = ::sigaction(SIGPIPE, &action, nullptr) == 0;
}

bool stdout_reader_gone() { return first_failure.load() == EPIPE; }

void end_by_broken_pipe() {
  if (!pipe_signal_deferred || !stdout_reader_gone()) return;
  // Dying by the signal skips the normal exit, so stderr is flushed by hand. The signal is
  // unblocked because a blocked one would only stay pending.
  std::fflush(stderr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  ::raise(SIGPIPE);
}

}  // namespace zeb::host

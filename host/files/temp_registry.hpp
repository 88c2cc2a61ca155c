// Every file the host creates beside a user's file and must not leave behind: temporaries being
// written, lock files, backups of files being replaced. A temporary is registered before it is
// created (a lock the moment it is taken) and unregistered once it is renamed into place or
// removed. Whatever is still registered when the process ends is removed on every way out but one:
// - return from main, and exit() called from anywhere, also from inside a library: an atexit
//   handler, which also names the file whose write was cut short;
// - SIGINT, SIGQUIT, SIGTERM, SIGHUP and SIGABRT: a handler removes them (unlink only, from a
//   fixed table, so it is safe whichever thread the signal lands on and whatever that thread was
//   doing), then raises the signal again with its default action, so the exit status still says
//   "interrupted" (and SIGQUIT and SIGABRT still dump core where the system keeps cores);
// - SIGXFSZ, the signal of a file-size limit (ulimit -f), is ignored, so that a write beyond the
//   limit fails with "File too large" like a full disk, and is cleaned up as one;
// - SIGKILL (kill -9) and power loss leave them: a temporary is a hidden file beside its target,
//   `.NAME.zeb-tmp-XXXXXXXXXX.EXT`, a lock is `NAME.lock`; both are safe to delete once that
//   process is gone. So is a backup, `.NAME.zeb-bak-XXXXXXXXXX.EXT`: a second name or a copy of
//   NAME as it was before NAME was replaced.
// Signals the process was started with ignored (nohup, background jobs) or handled stay so.
#pragma once

#include <signal.h>

#include <string>

namespace zeb::host {

enum class TemporaryKind {
  output,  // the temporary of a file being written; named at exit() if still there
  lock,    // a lock file; removed without a word
  backup,  // an old file kept aside while its replacement is settled; removed without a word
};

// Installs the exit and signal handlers above, once; register_temporary does it on first use. A
// program calls it at its start, so that a file-size limit never ends it, not even on stdout.
void install_exit_handlers();

// Holds back the handled signals on the calling thread, previous receiving the mask to restore
// with pthread_sigmask(SIG_SETMASK): a file made and then registered in between is never left
// behind by a signal on this thread.
void block_exit_signals(sigset_t& previous);

// Registers path for removal; stands_for is the user's file it belongs to, as the user named it.
// Installs the exit and signal handlers on first use. Thread-safe. Answers a ticket for
// unregister_temporary. Throws std::runtime_error naming stands_for when the name does not fit
// or too many files are registered at once.
int register_temporary(const std::string& path, const std::string& stands_for, TemporaryKind kind);

// Forgets the ticket's file; -1 is ignored. Thread-safe. Answers false when a handler has taken
// the file already (the process is ending): then the caller leaves its name alone, since the
// handler removes it. Unregister before removing a name that another process may take next (a
// lock), after renaming or removing one that is this process's alone (a temporary).
bool unregister_temporary(int ticket);

// Removes every registered file now, as the handlers do; async-signal-safe.
void remove_registered_temporaries() noexcept;

// How many files are registered now (for tests).
int registered_temporaries();

// While a library's own messages to stderr are diverted, fd 2 is elsewhere; the exit handler puts
// saved_fd back first so that its message reaches the user. -1 when nothing is diverted.
void set_diverted_stderr(int saved_fd) noexcept;

}  // namespace zeb::host

// Every file the host creates beside a user's file and must not leave behind: temporaries being
// written, lock files, backups of files being replaced. A temporary is registered before it is
// created (a lock the moment it is taken) and unregistered once it is renamed into place or
// removed. Whatever is still registered when the process ends is removed on every way out but one:
// - return from main, and exit() called from anywhere, also from inside a library: an atexit
//   handler, which also names the file whose write was cut short;
// - SIGINT, SIGTERM and SIGHUP: a handler removes them (unlink only, from a fixed table, so it is
//   safe whichever thread the signal lands on and whatever that thread was doing), then raises
//   the signal again with its default action, so the exit status still says "interrupted";
// - SIGKILL (kill -9) and power loss leave them: a temporary is a hidden file beside its target,
//   `.NAME.zeb-tmp-PID-N.EXT`, a lock is `NAME.lock`; both are safe to delete once that process
//   is gone. So is a backup, `.NAME.zeb-bak-PID-N.EXT`: a second name or a copy of NAME as it
//   was before NAME was replaced.
// Signals the process was started with ignored (nohup, background jobs) stay ignored.
#pragma once

#include <string>

namespace zeb::host {

enum class TemporaryKind {
  output,  // the temporary of a file being written; named at exit() if still there
  lock,    // a lock file; removed without a word
  backup,  // an old file kept aside while its replacement is settled; removed without a word
};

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

// A lock on a file that is read, changed and written back, taken the way git guards its index:
// the file `NAME.lock` beside the real file (symbolic links followed, so that every name of one
// file shares one lock; two hard links of one file are two names, with a lock each, as in git),
// created only when it does not exist yet (O_CREAT | O_EXCL, never through a link), for its owner
// alone (0600), and holding the owner's process id and host name. Whoever holds it may read,
// change and replace the file; everyone else waits. It is removed when released, and by the
// handlers of temp_registry.hpp when the owner is interrupted; only a killed owner (kill -9, power
// loss) leaves it behind, and then the lock file names the dead process so that the user can
// delete it with a clear conscience.
//
// Only a lock of this user's own is waited for: a regular file of the same owner holding "PID
// HOST" (or, for the moment after it is made, nothing yet). Whatever else takes the name (a file
// of another user, a symbolic link, a FIFO, a file holding other text) is refused at once, naming
// it and its owner: another user's file may be planted there to stop the edit, and a lock of ours
// is never anything else. It is looked at without following links, and no more of it is read
// than a lock holds.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace zeb::host {

// How long an edit waits for another one by default before giving up.
inline constexpr std::chrono::milliseconds DEFAULT_LOCK_WAIT{5000};

class FileLock {
 public:
  // Takes the lock of path, waiting up to wait while another process holds it; notice is called
  // once with a line to show the user while waiting. Throws std::runtime_error naming the lock
  // file: held still after wait, left by a process that no longer runs (at once, with how to
  // remove it), no lock of this user's (at once: "LOCK: not taken: a file of user NAME, not a
  // lock of yours to wait for; delete it if ..."), or not creatable (with the system's reason).
  FileLock(const std::string& path, std::chrono::milliseconds wait,
           const std::function<void(const std::string&)>& notice);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const std::string& lock_path() const { return lock_path_; }

 private:
  std::string lock_path_;
  int ticket_ = -1;
};

// The lock file's name for path: its real file's name with ".lock" added; for a name too long for
// that, a start of the name, a hash of the whole and ".lock".
std::string lock_file_name(const std::string& path);

}  // namespace zeb::host

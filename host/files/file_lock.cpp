#include "host/files/file_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "host/files/file_checks.hpp"
#include "host/files/file_error.hpp"
#include "host/files/file_names.hpp"
#include "host/files/temp_registry.hpp"

namespace zeb::host {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::milliseconds POLL{50};

std::string this_host() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

// The most a lock of ours holds: a process id, a space, a host name, a newline.
constexpr std::size_t MOST_LOCK_BYTES = 20 + 1 + HOST_NAME_MAX + 1;

struct Holder {
  long pid = 0;  // 0: not known (the holder has not written it yet)
  std::string host;
  bool gone() const {  // known to run here no longer
    return pid > 0 && host == this_host() && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
           errno == ESRCH;
  }
  std::string text() const {
    if (pid <= 0) return "another process";
    return "process " + std::to_string(pid) + (host == this_host() ? "" : " on " + host);
  }
};

// What stands under the lock's name. A lock of ours is a regular file of this user holding
// "PID HOST\n", or nothing yet for the moment between its making and its writing; anything else
// (a file of another user, a link, a FIFO, other text) is nothing to wait for: refusal names it.
struct LockLook {
  bool present = false;
  Holder holder;
  std::string refusal;  // what is wrong with it, without its path; empty for a lock of ours
  int error = EEXIST;   // the errno value that says it best
};

// "PID HOST\n", PID a positive number and HOST without blanks.
bool parse_holder(const std::string& text, Holder& holder) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 9 || text[0] == '0' || digits >= text.size() || text[digits] != ' ')
    return false;
  const std::string host = text.substr(digits + 1);
  if (host.size() < 2 || host.back() != '\n') return false;
  for (std::size_t i = 0; i + 1 < host.size(); ++i)
    if (static_cast<unsigned char>(host[i]) <= ' ') return false;
  holder.pid = std::stol(text.substr(0, digits));
  holder.host = host.substr(0, host.size() - 1);
  return true;
}

std::string refusal(const std::string& what, const std::string& scene) {
  return "not taken: " + what + "; delete it if no zeb-host is editing " + scene;
}

std::string kind_of(const struct stat& status) {
  if (S_ISLNK(status.st_mode)) return "a symbolic link";
  if (S_ISDIR(status.st_mode)) return "a folder";
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
  if (!S_ISREG(status.st_mode)) return "a special file";
  return "a file";
}

// Looks at the lock without following a link and reads at most a lock's worth of it.
LockLook look_at_lock(const std::string& lock_path, const std::string& scene) {
  LockLook look;
  struct stat status {};
  if (::lstat(lock_path.c_str(), &status) != 0) return look;  // gone: try to take it again
  look.present = true;
  const std::string owner = "user " + user_name(status.st_uid);
  if (status.st_uid != ::geteuid()) {
    look.refusal = refusal(
        kind_of(status) + " of " + owner + ", not a lock of yours to wait for", scene);
    return look;
  }
  if (!S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_size) > MOST_LOCK_BYTES) {
    look.refusal = refusal(
        kind_of(status) + " of " + owner + " that is no lock of zeb-host", scene);
    return look;
  }
  const int fd =
      ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    look.present = errno != ENOENT;
    if (look.present) {
      look.error = errno;
      look.refusal = "cannot read the lock file: " + system_reason(look.error);
    }
    return look;
  }
  char text[MOST_LOCK_BYTES + 1];
  ssize_t got;
  do got = ::read(fd, text, sizeof text);
  while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got == 0) return look;  // being written
  if (got < 0 || !parse_holder(std::string(text, static_cast<std::size_t>(got)), look.holder))
    look.refusal = refusal("a file of " + owner + " that is no lock of zeb-host", scene);
  return look;
}

// Creates the lock, owner-only, and registers it with signals held back, so that an interrupt
// never finds the lock created but not registered (left behind) or registered but not ours
// (someone else's removed).
int create_lock(const std::string& lock_path, int& ticket) {
  sigset_t previous;
  block_exit_signals(previous);
  const int fd = ::open(lock_path.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  const int error = errno;
  if (fd >= 0) {
    try {
      ticket = register_temporary(lock_path, lock_path, TemporaryKind::lock);
    } catch (...) {
      ::close(fd);
      ::unlink(lock_path.c_str());
      ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      throw;
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return fd;
}

}  // namespace

std::string lock_file_name(const std::string& path) {
  const fs::path real = resolve_links(path);
  const std::string name = real.filename().string();
  const fs::path folder = real.parent_path();
  constexpr std::size_t SUFFIX = 5;  // ".lock"
  const std::size_t longest = longest_name(folder.empty() ? "." : folder.string());
  if (name.size() + SUFFIX <= longest) return real.string() + ".lock";
  // Too long for ".lock" to be added: a start of the name and a hash of all of it, the same in
  // every process and every version (FNV-1a), so that all who edit the file agree on its lock.
  uint64_t hash = 14695981039346656037u;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  char tag[18];
  std::snprintf(tag, sizeof tag, "-%016llx", static_cast<unsigned long long>(hash));
  const std::size_t fixed = sizeof tag - 1 + SUFFIX;
  return (folder / (cut_to_fit(name, longest > fixed ? longest - fixed : 0) + tag + ".lock"))
      .string();
}

FileLock::FileLock(const std::string& path, std::chrono::milliseconds wait,
                   const std::function<void(const std::string&)>& notice)
    : lock_path_(lock_file_name(path)) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool told = false;
  for (;;) {
    const int fd = create_lock(lock_path_, ticket_);
    if (fd >= 0) {
      const std::string owner = std::to_string(::getpid()) + " " + this_host() + "\n";
      // The holder's name only helps others; a lock without it still locks.
      [[maybe_unused]] const ssize_t written = ::write(fd, owner.data(), owner.size());
      ::close(fd);
      return;
    }
    if (errno != EEXIST) {
      const int error = errno;
      throw FileError(lock_path_, error, "cannot create the lock file: " + system_reason(error));
    }
    const LockLook look = look_at_lock(lock_path_, path);
    if (!look.present) continue;
    if (!look.refusal.empty()) throw FileError(lock_path_, look.error, look.refusal);
    const Holder& holder = look.holder;
    if (holder.gone())
      throw FileError(lock_path_, EEXIST,
                      "left behind by " + holder.text() +
                          ", which no longer runs; delete the lock file and try again");
    if (std::chrono::steady_clock::now() >= deadline)
      throw FileError(
          lock_path_, ETIMEDOUT,
          path + " is being changed by " + holder.text() +
              "; try again when it is done, or delete the lock file if no zeb-host runs on it",
          "held by another edit");
    if (!told && notice) {
      notice("waiting for " + lock_path_ + " (held by " + holder.text() + ")");
      told = true;
    }
    std::this_thread::sleep_for(POLL);
  }
}

FileLock::~FileLock() {
  // Forgotten first: once the name is free another process may take it, and an interrupt then
  // must not remove that one's lock.
  if (unregister_temporary(ticket_)) ::unlink(lock_path_.c_str());
}

}  // namespace zeb::host

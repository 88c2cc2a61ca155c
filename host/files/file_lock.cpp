#include "host/files/file_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/files/atomic_file.hpp"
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

struct Holder {
  long pid = 0;  // 0: not known (the holder has not written it yet, or wrote something else)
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

Holder read_holder(const std::string& lock_path) {
  Holder holder;
  try {
    std::istringstream in(read_whole_file(lock_path));
    if (!(in >> holder.pid >> holder.host)) holder = Holder{};
  } catch (const std::exception&) {
  }
  return holder;
}

// Creates the lock and registers it with signals held back, so that an interrupt never finds
// the lock created but not registered (left behind) or registered but not ours (someone else's
// removed).
int create_lock(const std::string& lock_path, int& ticket) {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
    const Holder holder = read_holder(lock_path_);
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

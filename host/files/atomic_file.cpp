#include "host/files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "host/files/fault_injection.hpp"
#include "host/files/file_checks.hpp"
#include "host/files/file_error.hpp"
#include "host/files/file_names.hpp"
#include "host/files/temp_registry.hpp"

namespace zeb::host {
namespace {

// A step of the file layer: the injected fault if a test asked for one, else the call's result.
template <class Call>
auto run_step(FileStep step, const std::string& path, Call call) -> decltype(call()) {
  if (const int injected = injected_fault(step, path)) {
    errno = injected;
    return -1;
  }
  return call();
}

void close_quietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// How many names a file made beside another tries before it gives up: each is drawn at random,
// so a name is taken only by chance or by someone who watches the folder and races.
constexpr int NAME_TRIES = 100;

// Gives fd the mode of old, and its owner and group where the process may set them. Answers 0 or
// the errno of the change of mode. The set-user-id and set-group-id bits are never passed on, as
// install and cp -p do when the owner changes: an output or a scene is no program, and a file
// that someone else made set-id (and writable) would otherwise come back set-id under the name
// of whoever wrote over it.
int take_mode_and_owner(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  return ::fchmod(fd, old.st_mode & 01777) != 0 ? errno : 0;
}

// The process's umask as /proc tells it; without /proc, set and put back under a lock. Reading it
// thus, rather than at start, follows a program (a Python one) that changes it.
mode_t current_umask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status))
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  static std::mutex lock;
  const std::lock_guard<std::mutex> held(lock);
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}

// Gives fd the mode a file made where none was gets: 0666 less the umask.
int take_new_mode(int fd) { return ::fchmod(fd, 0666 & ~current_umask()) != 0 ? errno : 0; }

// Flushes the folder of path to the disk, so that a rename in it survives a crash. Answers 0 or
// the errno; a file system that cannot flush a folder (EINVAL) has nothing to flush there.
int flush_folder(const std::string& path) {
  const int folder = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  const int result = ::fsync(folder);
  const int error = errno;
  ::close(folder);
  return result != 0 && error != EINVAL && error != EROFS ? error : 0;
}

// Reads the rest of fd a buffer at a time and hands each piece to take(data, size), which answers
// 0 or an errno that ends the reading. Answers 0 at the end, or the first errno. Takes no memory
// from the heap itself.
template <class Take>
int read_to_end(int fd, const Take& take) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (const int error = take(buffer, static_cast<std::size_t>(got))) return error;
  }
}

// Copies the rest of from into to; answers 0 or the errno. Takes no memory from the heap, which
// may have run out by the time a file is committed.
int copy_bytes(int from, int to) {
  return read_to_end(from, [to](const char* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
      const ssize_t put = ::write(to, data + done, size - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      done += static_cast<std::size_t>(put);
    }
    return 0;
  });
}

// The old file of an AtomicFile's target, kept reachable under a registered hidden name beside it
// while the target is replaced, so that the replacement can be undone: a second name of the same
// file, or a copy (same bytes, mode and owner) where the file system makes no hard links. The
// target itself stays in place throughout.
class Backup {
 public:
  explicit Backup(const AtomicFile& file) : file_(file) {
    struct stat old {};
    if (::lstat(file.target().c_str(), &old) != 0) {
      if (errno == ENOENT) return;  // nothing to keep: undoing removes the new file
      file.fail("cannot keep the old file aside", errno);
    }
    existed_ = true;
    int error = EEXIST;
    for (int tries = 0; error == EEXIST && tries < NAME_TRIES; ++tries) {
      forget();  // a name taken by someone else stays theirs
      name_ = hidden_name_beside(file.target(), "zeb-bak");
      ticket_ = register_temporary(name_, file.destination(), TemporaryKind::backup);
      error = run_step(FileStep::link, file.destination(),
                       [&] { return ::link(file.target().c_str(), name_.c_str()); }) == 0
                  ? 0
                  : errno;
      if (error && error != EEXIST) error = copy_aside(old);
    }
    if (error) {
      forget();
      file.fail("cannot keep the old file aside", error);
    }
  }
  ~Backup() { remove(); }
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;

  // Undoes the replacement of the target: the old file back under its name, or the new file
  // removed where there was none. Answers an empty text, or what went wrong and where the old
  // file is now; the backup then stays, for the user.
  std::string put_back() {
    const std::string& target = file_.target();
    if (!existed_) {
      if (::unlink(target.c_str()) == 0 || errno == ENOENT) return "";
      return file_.destination() + " was written and could not be removed (" +
             system_reason(errno) + ")";
    }
    if (::rename(name_.c_str(), target.c_str()) != 0) {
      const int error = errno;
      unregister_temporary(ticket_);
      ticket_ = -1;
      return file_.destination() + " was replaced and could not be put back (" +
             system_reason(error) + "); its old content is in " + name_;
    }
    unregister_temporary(ticket_);
    ticket_ = -1;
    flush_folder(target);
    return "";
  }

 private:
  // Copies the old file to the backup's name, made owner-only and given the old file's mode and
  // owner once whole. Answers EEXIST, having made nothing, when the name is taken.
  int copy_aside(const struct stat& old) {
    const int from =
        ::open(file_.target().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (from < 0) return errno;
    const int to =
        ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (to < 0) {
      const int error = errno;
      ::close(from);
      return error;
    }
    int error = copy_bytes(from, to);
    if (!error) error = take_mode_and_owner(to, old);
    if (!error && ::fsync(to) != 0) error = errno;
    ::close(from);
    if (::close(to) != 0 && !error) error = errno;
    if (error) ::unlink(name_.c_str());
    return error;
  }

  void remove() {
    if (ticket_ < 0) return;
    ::unlink(name_.c_str());
    unregister_temporary(ticket_);
    ticket_ = -1;
  }
  // The name unregistered without removing it: it was never made, or it is someone else's.
  void forget() {
    unregister_temporary(ticket_);
    ticket_ = -1;
  }

  const AtomicFile& file_;
  bool existed_ = false;
  std::string name_;
  int ticket_ = -1;
};

}  // namespace

AtomicFile::AtomicFile(std::string destination)
    : destination_(std::move(destination)), target_(resolve_links(destination_)) {
  // Registered before it is made, so that no signal finds it made and not registered. Only the
  // owner may open it while it is written: its final mode comes with finish().
  int error = EEXIST;
  for (int tries = 0; error == EEXIST && tries < NAME_TRIES; ++tries) {
    unregister_temporary(ticket_);
    temporary_ = hidden_name_beside(target_, "zeb-tmp");
    ticket_ = register_temporary(temporary_, destination_, TemporaryKind::output);
    fd_ = run_step(FileStep::create, temporary_, [this] {
      return ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    });
    error = fd_ < 0 ? errno : 0;
  }
  if (fd_ < 0) {
    unregister_temporary(ticket_);
    ticket_ = -1;
    throw FileError(destination_, error, "cannot write the file: " + system_reason(error));
  }
}

AtomicFile::~AtomicFile() {
  close_quietly(fd_);
  if (!committed_ && ticket_ >= 0) ::unlink(temporary_.c_str());
  unregister_temporary(ticket_);
}

void AtomicFile::fail(const std::string& problem, int error) const {
  throw FileError(destination_, error,
                  problem + (error ? ": " + system_reason(error) : std::string()));
}

void AtomicFile::write_at(const void* data, std::size_t size, int64_t offset) {
  if (fd_ < 0) fail("cannot write the file: it is closed already", 0);
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t done = run_step(FileStep::write, temporary_, [&] {
      return ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
    });
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) fail("cannot write the file", errno);
    if (done == 0) fail("cannot write the file", ENOSPC);
    bytes += done;
    size -= static_cast<std::size_t>(done);
    offset += done;
  }
  if (offset > end_) end_ = offset;
}

std::size_t AtomicFile::read_at(void* data, std::size_t size, int64_t offset) const {
  if (fd_ < 0) return 0;
  ssize_t got;
  do got = ::pread(fd_, data, size, static_cast<off_t>(offset));
  while (got < 0 && errno == EINTR);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void AtomicFile::append(const void* data, std::size_t size) { write_at(data, size, end_); }

void AtomicFile::finish() {
  if (fd_ < 0) return;
  // The old file's own status, not that of a link that took its name since the links were
  // followed: the rename replaces such a link, and never what it points to.
  struct stat old {};
  const bool replaces = ::lstat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (const int error = replaces ? take_mode_and_owner(fd_, old) : take_new_mode(fd_)) {
    close_quietly(fd_);
    fail("cannot give the file its old mode", error);
  }
  if (run_step(FileStep::sync, temporary_, [this] { return ::fsync(fd_); }) != 0) {
    const int error = errno;
    close_quietly(fd_);
    fail("cannot write the file", error);
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail("cannot write the file", errno);
}

void AtomicFile::commit() {
  finish();
  if (run_step(FileStep::rename, destination_,
               [this] { return ::rename(temporary_.c_str(), target_.c_str()); }) != 0) {
    const int error = errno;
    ::unlink(temporary_.c_str());
    unregister_temporary(ticket_);
    ticket_ = -1;
    fail("cannot replace the file", error);
  }
  committed_ = true;
  unregister_temporary(ticket_);
  ticket_ = -1;
  if (const int error = flush_folder(target_))
    fail("was replaced, but the folder could not be flushed to the disk", error);
}

void commit_together(AtomicFile& first, AtomicFile& second) {
  first.finish();
  second.finish();
  Backup backup(first);
  const auto undo_first = [&backup](const std::runtime_error& error) {
    const std::string failed = backup.put_back();
    if (!failed.empty()) throw std::runtime_error(std::string(error.what()) + "; " + failed);
  };
  try {
    first.commit();
  } catch (const std::runtime_error& error) {
    // Not renamed: the old file never left. Renamed, but its folder not flushed: undone.
    if (first.committed()) undo_first(error);
    throw;
  }
  try {
    second.commit();
  } catch (const std::runtime_error& error) {
    // Renamed, only its folder not flushed: both are in place, nothing to undo.
    if (!second.committed()) undo_first(error);
    throw;
  }
}

void write_file_atomically(const std::string& path, const std::string& text) {
  AtomicFile file(path);
  file.append(text.data(), text.size());
  file.commit();
}

std::string mebibytes(uint64_t bytes) {
  char text[32];
  const double value = static_cast<double>(bytes) / (1024.0 * 1024.0);
  std::snprintf(text, sizeof text,
                value >= 100 || value == static_cast<uint64_t>(value) ? "%.0f" : "%.1f", value);
  return std::string(text) + " MiB";
}

std::string read_whole_file(const std::string& path, uint64_t max_bytes, const std::string& what) {
  check_regular_readable(path, what);
  // The file the links lead to, opened without following another link that took its name since.
  const std::string real = resolve_links(path);
  struct Opened {
    int fd;
    ~Opened() {
      if (fd >= 0) ::close(fd);
    }
  } file{::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK)};
  if (file.fd < 0) {
    const int error = errno;
    throw FileError(path, error, "cannot open the file: " + system_reason(error));
  }
  struct stat status {};
  if (::fstat(file.fd, &status) == 0 && !S_ISREG(status.st_mode))
    throw FileError(path, EINVAL, "not a regular file");
  const auto too_large = [&](uint64_t size) {
    return FileError(path, EFBIG,
                     "too large for " + what + ": " + mebibytes(size) + ", more than " +
                         mebibytes(max_bytes));
  };
  const auto size = static_cast<uint64_t>(status.st_size);
  if (size > max_bytes) throw too_large(size);
  std::string text;
  text.reserve(static_cast<std::size_t>(size));
  const int error = read_to_end(file.fd, [&text, max_bytes](const char* data, std::size_t size) {
    if (text.size() + size > max_bytes) return EFBIG;  // grew since the look at its size
    text.append(data, size);
    return 0;
  });
  if (error == EFBIG) throw too_large(text.size() + 1);
  if (error) throw FileError(path, error, "cannot read the file: " + system_reason(error));
  return text;
}

}  // namespace zeb::host

#include "host/files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Gives fd the mode of old, and its owner and group where the process may set them. Answers 0 or
// the errno of the change of mode.
int take_mode_and_owner(int fd, const struct stat& old) {
  // Owner first: changing the owner may clear set-id bits that the mode then restores.
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  return ::fchmod(fd, old.st_mode & 07777) != 0 ? errno : 0;
}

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
    if (::stat(file.target().c_str(), &old) != 0) {
      if (errno == ENOENT) return;  // nothing to keep: undoing removes the new file
      file.fail("cannot keep the old file aside", errno);
    }
    existed_ = true;
    name_ = hidden_name_beside(file.target(), "zeb-bak");
    ticket_ = register_temporary(name_, file.destination(), TemporaryKind::backup);
    if (run_step(FileStep::link, file.destination(),
                 [&] { return ::link(file.target().c_str(), name_.c_str()); }) == 0)
      return;
    if (const int error = copy_aside(old)) {
      remove();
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
  int copy_aside(const struct stat& old) {
    const int from = ::open(file_.target().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (from < 0) return errno;
    const int to = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
    return error;
  }

  void remove() {
    if (ticket_ < 0) return;
    ::unlink(name_.c_str());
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
    : destination_(std::move(destination)),
      target_(resolve_links(destination_)),
      temporary_(hidden_name_beside(target_, "zeb-tmp")) {
  ticket_ = register_temporary(temporary_, destination_, TemporaryKind::output);
  fd_ = run_step(FileStep::create, temporary_, [this] {
    return ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  });
  if (fd_ < 0) {
    const int error = errno;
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
  struct stat old {};
  if (::stat(target_.c_str(), &old) == 0) {
    if (const int error = take_mode_and_owner(fd_, old)) {
      close_quietly(fd_);
      fail("cannot give the file its old mode", error);
    }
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

std::string read_whole_file(const std::string& path) {
  check_regular_readable(path, "a file");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    throw FileError(path, error, "cannot open the file: " + system_reason(error));
  }
  std::string text;
  const int error = read_to_end(fd, [&text](const char* data, std::size_t size) {
    text.append(data, size);
    return 0;
  });
  ::close(fd);
  if (error) throw FileError(path, error, "cannot read the file: " + system_reason(error));
  return text;
}

}  // namespace zeb::host

#include "host/files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "host/files/fault_injection.hpp"
#include "host/files/file_checks.hpp"
#include "host/files/temp_registry.hpp"

namespace zeb::host {
namespace fs = std::filesystem;
namespace {

std::string folder_of(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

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

// A hidden name beside target for a file of this process, `.NAME.TAG-PID-N.EXT`, fitted to the
// file system's limit on names.
std::string hidden_name_beside(const std::string& target, const std::string& tag) {
  static std::atomic<unsigned> serial{0};
  const std::string folder = folder_of(target);
  const std::string unique =
      "." + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  return (fs::path(folder) /
          temporary_name(fs::path(target).filename().string(), unique, longest_name(folder)))
      .string();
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

// Copies the rest of from into to; answers 0 or the errno. Takes no memory from the heap, which
// may have run out by the time a file is committed.
int copy_bytes(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      done += put;
    }
  }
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

std::string resolve_links(const std::string& path) {
  fs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(current, error))) return current.string();
    const fs::path next = fs::read_symlink(current, error);
    if (error) return current.string();
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  throw std::runtime_error(path + ": too many levels of symbolic links");
}

std::string cut_to_fit(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  text.resize(max);
  // No half character at the cut: find the last character's lead byte and keep it only whole.
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t start = text.size();
  while (start > 0 && (byte(start - 1) & 0xC0) == 0x80) --start;
  if (start > 0 && byte(start - 1) >= 0xC0) {
    const std::size_t length = byte(start - 1) >= 0xF0 ? 4 : byte(start - 1) >= 0xE0 ? 3 : 2;
    if (text.size() - (start - 1) < length) text.resize(start - 1);
  }
  return text;
}

std::size_t longest_name(const std::string& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

std::string temporary_name(const std::string& file_name, const std::string& unique,
                           std::size_t name_max) {
  const fs::path name(file_name);
  const std::string extension = name.extension().string();
  const std::size_t fixed = 1 + unique.size() + extension.size();  // the dot, the tag, the ext
  const std::string stem =
      cut_to_fit(name.stem().string(), fixed < name_max ? name_max - fixed : 0);
  return "." + stem + unique + extension;
}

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
    throw std::runtime_error(destination_ + ": cannot write the file: " + system_reason(error));
  }
}

AtomicFile::~AtomicFile() {
  close_quietly(fd_);
  if (!committed_ && ticket_ >= 0) ::unlink(temporary_.c_str());
  unregister_temporary(ticket_);
}

void AtomicFile::fail(const std::string& problem, int error) const {
  throw std::runtime_error(destination_ + ": " + problem +
                           (error ? ": " + system_reason(error) : std::string()));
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
  if (fd < 0) throw std::runtime_error(path + ": cannot open the file: " + system_reason(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      throw std::runtime_error(path + ": cannot read the file: " + system_reason(error));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::string file_identity(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0)
    return "i" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  // Not there yet (mostly an output): the name the write would take, links followed as
  // AtomicFile follows them. A name that cannot be made absolute or canonical (no working
  // folder, an empty name, a folder that may not be searched) is kept as far as it could be
  // normalised; a failure never escapes as an exception.
  fs::path target = path;
  try {
    target = resolve_links(path);
  } catch (const std::runtime_error&) {
    // A loop of links: the name as given; writing it fails later with the system's reason.
  }
  std::error_code failed;
  const fs::path absolute = fs::absolute(target, failed);
  if (failed) return "p" + target.lexically_normal().string();
  const fs::path canonical = fs::weakly_canonical(absolute, failed);
  return "p" + (failed ? absolute.lexically_normal() : canonical).string();
}

bool same_file(const std::string& a, const std::string& b) {
  return file_identity(a) == file_identity(b);
}

}  // namespace zeb::host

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
    : destination_(std::move(destination)), target_(resolve_links(destination_)) {
  static std::atomic<unsigned> serial{0};
  const std::string folder = folder_of(target_);
  const std::string unique =
      ".zeb-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  temporary_ = (fs::path(folder) /
                temporary_name(fs::path(target_).filename().string(), unique, longest_name(folder)))
                   .string();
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
    // Owner first: changing the owner may clear set-id bits that the mode then restores.
    if (::fchown(fd_, old.st_uid, old.st_gid) != 0)
      ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
    if (::fchmod(fd_, old.st_mode & 07777) != 0) {
      const int error = errno;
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
  const int folder = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    // A file system that cannot flush a folder (EINVAL) has nothing to flush there.
    const int result = ::fsync(folder);
    const int error = errno;
    ::close(folder);
    if (result != 0 && error != EINVAL && error != EROFS)
      fail("was replaced, but the folder could not be flushed to the disk", error);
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

bool same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
  return fs::weakly_canonical(fs::absolute(a), error) ==
         fs::weakly_canonical(fs::absolute(b), error);
}

}  // namespace zeb::host

/*
 * Checks a user's file before a library reads or writes it, each refusal thrown as a FileError
 * "PATH: problem" with the errno that fits best. check_regular_readable looks at the path, then
 * opens it without waiting and looks again through the descriptor, so a name swapped between the
 * two looks is still judged. check_openexr_headers walks attribute names, types and sizes, and
 * refuses only a declared size that runs past the file's end; any header it cannot follow is left
 * alone.
 */
#include "host/files/file_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "host/files/file_error.hpp"
#include "host/files/file_names.hpp"

namespace zeb::host {
namespace {

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Always throws; error stays 0 where no errno value fits, as for a FIFO or a device.
[[noreturn]] void refuse(const std::string& path, const std::string& problem, int error = 0) {
  throw FileError(path, error, problem);
}

void check_kind(const std::string& path, mode_t mode, const std::string& what) {
  // Only a folder gets an errno (EISDIR); the other kinds of file are refused with 0.
  if (S_ISDIR(mode)) refuse(path, "is a folder, not " + what, EISDIR);
  if (!S_ISREG(mode)) refuse(path, std::string("is ") + kind_of(mode) + ", not a regular file");
}

// Reads a NUL-ended name of an OpenEXR header; false past the end of the file or beyond the
// longest name the format allows.
bool read_exr_name(std::ifstream& in, std::string& name) {
  name.clear();
  for (char c; in.get(c);) {
    if (c == '\0') return true;
    // A 256th character before any NUL ends the walk as if the file ended.
    if (name.size() == 255) return false;
    name += c;
  }
  return false;
}

}  // namespace

void check_openexr_headers(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[8] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return;
  // Files whose first four bytes differ are left to the image library.
  if (head[0] != 0x76 || head[1] != 0x2f || head[2] != 0x31 || head[3] != 0x01) return;
  std::error_code error;
  const uint64_t file_size = std::filesystem::file_size(path, error);
  if (error) return;
  // A multi-part file holds headers one after another, ended by an empty one.
  const bool multipart = head[5] & 0x10;
  // In a single-part file the first empty name ends the walk; in a multi-part one, an empty name
  // right after another empty name (or at the very start) does.
  for (bool header_begins = true;;) {
    std::string name, type;
    if (!read_exr_name(in, name)) return;
    if (name.empty()) {
      if (!multipart || header_begins) return;
      header_begins = true;
      continue;
    }
    header_begins = false;
    int32_t size = 0;
    if (!read_exr_name(in, type) || !in.read(reinterpret_cast<char*>(&size), sizeof size) ||
        size < 0)
      return;
    const auto at = static_cast<uint64_t>(in.tellg());
    // E.g. a 300-byte file read up to 120 leaves 180 bytes, so a declared 2000000000 is refused;
    // std::min keeps the subtraction from wrapping when the position lies past the end.
    if (static_cast<uint64_t>(size) > file_size - std::min(file_size, at))
      refuse(path, "damaged or cut short: its header's attribute \"" + name + "\" declares " +
                       std::to_string(size) + " bytes, and the file holds " +
                       std::to_string(file_size) + " bytes");
    if (!in.seekg(size, std::ios::cur)) return;
  }
}

std::string system_reason(int error) { return std::strerror(error); }

void check_regular_readable(const std::string& path, const std::string& what) {
  // Its answer is not needed here; only the throw for a link not to be followed matters.
  resolve_links(path);  // refuses a link that is not to be followed
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    const int error = errno;
    if (error == ENOENT) refuse(path, "no such file", error);
    refuse(path, "cannot open the file: " + system_reason(error), error);
  }
  check_kind(path, status.st_mode, what);
  // Opened without waiting, in case a FIFO took the name since the look above.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    refuse(path, "cannot open the file: " + system_reason(error), error);
  }
  const int stat_result = ::fstat(fd, &status);
  ::close(fd);
  // When fstat fails, the look by path stands.
  if (stat_result == 0) check_kind(path, status.st_mode, what);
}

void check_replaceable(const std::string& path) {
  namespace fs = std::filesystem;
  // A path such as "out/" has no file name.
  if (fs::path(path).filename().empty()) refuse(path, "no file name");
  const std::string target = resolve_links(path);
  const fs::path parent = fs::path(target).parent_path();
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    refuse(path, "the folder " + folder + " does not exist", ENOENT);
  // A target that does not exist yet is fine; only an existing one must be a regular file.
  if (::stat(target.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) refuse(path, "is a folder", EISDIR);
    if (!S_ISREG(status.st_mode))
      refuse(path, std::string("is ") + kind_of(status.st_mode) + ", not a regular file");
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    const int error = errno;
    refuse(path, "cannot write in the folder " + folder + ": " + system_reason(error), error);
  }
}

}  // namespace zeb::host

#include "host/files/file_names.hpp"

#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "host/files/file_error.hpp"

namespace zeb::host {
namespace fs = std::filesystem;
namespace {

// Letters drawn from 62 for each name: 10 hold 59 of a draw's 64 bits.
constexpr int UNGUESSABLE_LETTERS = 10;

// Bytes nobody else can guess. getrandom() answers at once once the system's pool is ready,
// which it is long before a user runs anything; should it fail, the clock, the process and a
// counter still make a name that no other process makes, though one that could be guessed.
uint64_t unguessable_bits() {
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits))
    return bits;
  static std::atomic<uint64_t> counter{0};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  bits = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
         (static_cast<uint64_t>(::getpid()) << 44) ^ counter++;
  // splitmix64's finaliser: every input bit reaches every output bit.
  bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9u;
  bits = (bits ^ (bits >> 27)) * 0x94d049bb133111ebu;
  return bits ^ (bits >> 31);
}

// The rule of the kernel's fs.protected_symlinks, applied to the links this process follows
// itself: in a folder that all may write and that has the sticky bit (/tmp, a scratch share), a
// link is followed only when it is the follower's own or the folder owner's. Anyone may plant a
// link there under a name someone else will write; following it would let them choose which of
// that user's files gets replaced.
void check_may_follow(const std::string& path, const std::string& link, const struct stat& own) {
  if (own.st_uid == ::geteuid()) return;
  const std::string folder = folder_of(link);
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return;
  if ((status.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return;
  if (status.st_uid == own.st_uid) return;
  const std::string what =
      link == path ? "a symbolic link" : "it leads to " + link + ", a symbolic link";
  // EACCES is what the kernel answers to the same open.
  throw FileError(path, EACCES,
                  "not followed: " + what + " of user " + user_name(own.st_uid) +
                      " in the shared sticky folder " + folder +
                      "; only your own links, or the folder owner's, are followed there");
}

// The text of the link at path; empty when it cannot be read.
std::string link_text(const std::string& path, const struct stat& status) {
  std::string text(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
  for (;;) {
    const ssize_t size = ::readlink(path.c_str(), text.data(), text.size());
    if (size < 0) return "";
    if (static_cast<std::size_t>(size) < text.size()) {
      text.resize(static_cast<std::size_t>(size));
      return text;
    }
    text.resize(text.size() * 2);  // grown since the look at it
  }
}

}  // namespace

std::string user_name(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->pw_name;
  return std::to_string(uid);
}

std::string folder_of(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

std::string hidden_name_beside(const std::string& target, const std::string& tag) {
  static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string folder = folder_of(target);
  std::string unique = "." + tag + "-";
  uint64_t bits = unguessable_bits();
  for (int i = 0; i < UNGUESSABLE_LETTERS; ++i, bits /= 62) unique += LETTERS[bits % 62];
  return (fs::path(folder) /
          temporary_name(fs::path(target).filename().string(), unique, longest_name(folder)))
      .string();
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

std::string resolve_links(const std::string& path) {
  fs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current.string();
    check_may_follow(path, current.string(), status);
    const fs::path next = link_text(current.string(), status);
    if (next.empty()) return current.string();
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  throw FileError(path, ELOOP, "too many levels of symbolic links");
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

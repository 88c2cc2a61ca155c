#include "host/files/file_names.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace zeb::host {
namespace fs = std::filesystem;

std::string folder_of(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

std::string hidden_name_beside(const std::string& target, const std::string& tag) {
  static std::atomic<unsigned> serial{0};
  const std::string folder = folder_of(target);
  const std::string unique =
      "." + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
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
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(current, error))) return current.string();
    const fs::path next = fs::read_symlink(current, error);
    if (error) return current.string();
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  throw std::runtime_error(path + ": too many levels of symbolic links");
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

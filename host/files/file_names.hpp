// Names and identities of the user's files: the hidden names of the files the host makes beside
// them, names fitted to a file system's limit, links followed, and when two names are one file.
#pragma once

#include <cstddef>
#include <string>

namespace zeb::host {

// The folder of path's file, "." for a bare name.
std::string folder_of(const std::string& path);

// A hidden name beside target for a file of this process, `.NAME.TAG-PID-N.EXT`, N counting up
// within the process, fitted to the file system's limit on names (see temporary_name).
std::string hidden_name_beside(const std::string& target, const std::string& tag);

// The temporary's file name for a destination file name, at most name_max bytes when that can be
// done by shortening the name before the extension (never inside a UTF-8 character).
std::string temporary_name(const std::string& file_name, const std::string& unique,
                           std::size_t name_max);

// The longest start of text of at most max bytes that does not end inside a UTF-8 character.
std::string cut_to_fit(std::string text, std::size_t max);

// The longest file name the folder's file system takes, in bytes (255 when it does not say).
std::size_t longest_name(const std::string& folder);

// path with its symbolic links followed to the file they point to (which need not exist); path
// itself when it is no link. Throws std::runtime_error for a loop of links.
std::string resolve_links(const std::string& path);

// One text for every name of a file: its device and inode when it exists, else its absolute
// name with links followed and dots resolved (a destination is mostly not written yet). Never
// throws for a name it cannot resolve.
std::string file_identity(const std::string& path);

// True when both names denote the same file: any spelling, a symbolic link, a hard link. A
// destination that does not exist yet is compared by its normalised absolute name.
bool same_file(const std::string& a, const std::string& b);

}  // namespace zeb::host

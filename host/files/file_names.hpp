// Names and identities of the user's files: the hidden names of the files the host makes beside
// them, names fitted to a file system's limit, links followed, and when two names are one file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace zeb::host {

// The folder of path's file, "." for a bare name.
std::string folder_of(const std::string& path);

// A hidden name beside target for a file of this process, `.NAME.TAG-XXXXXXXXXX.EXT`, the X ten
// letters and digits drawn at random, so that nobody can plant a file or a link under the name
// before it is made; fitted to the file system's limit on names (see temporary_name). A name is
// only a candidate: whoever makes the file makes it only if absent and draws again if taken.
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
// itself when it is no link. Each link is followed only as the kernel's fs.protected_symlinks
// rule allows, whether the kernel applies it or not: in a folder that all may write and that has
// the sticky bit, only a link of the process's own user or of the folder's owner. Throws
// std::runtime_error naming path, and the link when it is another, for a link of someone else
// there ("PATH: not followed: ... of user NAME in the shared sticky folder ...") and for a loop
// of links.
std::string resolve_links(const std::string& path);

// The login name of uid, or its number when it has none.
std::string user_name(uid_t uid);

// One text for every name of a file: its device and inode when it exists, else its absolute
// name with links followed and dots resolved (a destination is mostly not written yet). Never
// throws for a name it cannot resolve.
std::string file_identity(const std::string& path);

// True when both names denote the same file: any spelling, a symbolic link, a hard link. A
// destination that does not exist yet is compared by its normalised absolute name.
bool same_file(const std::string& a, const std::string& b);

}  // namespace zeb::host

// Checks made on a user's file before a library is let at it.
#pragma once

#include <string>

namespace zeb::host {

// The input must be a regular file (or a symbolic link to one) that this process can open for
// reading: a FIFO or a device would make a reader wait forever or read without end, and a file
// that cannot be opened is reported with the system's reason rather than as a file of the wrong
// kind. A symbolic link of another user in a shared sticky folder is refused as resolve_links()
// refuses it. Throws std::runtime_error "PATH: problem"; what names the expected content in the
// message for a folder ("an image", "a scene file").
void check_regular_readable(const std::string& path, const std::string& what);

// OpenEXR takes memory for each header attribute's value as large as the header declares it,
// before it reads the value: a file of a few hundred bytes declaring a 2 GB string makes it take
// 2 GB before it finds that the file ends. An OpenEXR file with an attribute that would end
// beyond the file is refused here, "PATH: damaged or cut short: ...", before OpenEXR sees it.
// Any other file, or a header this walk cannot follow, is left to the image library to judge.
void check_openexr_headers(const std::string& path);

// A file about to be written whole through a temporary beside it (atomic_file.hpp): it must have
// a name, its links must be ones to follow (resolve_links), its folder (that of the file its
// links point to) must exist and take new files, and
// what it replaces must be a regular file: renaming over a folder fails late, over a FIFO or a
// device would replace the special file itself. Throws std::runtime_error "PATH: problem".
void check_replaceable(const std::string& path);

// The text of errno value error, e.g. "No space left on device".
std::string system_reason(int error);

}  // namespace zeb::host

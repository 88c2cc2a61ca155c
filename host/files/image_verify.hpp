// Internal to host/files: checks of a file a writer has made, before it replaces anything.
#pragma once

#include <cstddef>
#include <string>

namespace zeb::host {

// Refuses a file of several parts whose writer reported success and yet kept fewer (OpenImageIO's
// TIFF writer keeps only the last page when it writes through an I/O proxy): written is read back
// and its parts counted. Throws std::runtime_error naming path: "the tiff writer kept 1 of 2
// parts". Files of one part are not read.
void check_written_parts(const std::string& path, const std::string& format,
                         const std::string& written, std::size_t count);

}  // namespace zeb::host

// Internal to host/files: checks of a file a writer has made, before it replaces anything.
#pragma once

#include <OpenImageIO/imageio.h>

#include <string>
#include <vector>

namespace zeb::host {

// Reads back the headers of written, the file a writer made for path from the parts described
// by headers, and refuses what the library's readers would not give back: a file they cannot
// open (a format whose writer reports success for what its reader refuses), fewer parts than
// written (OpenImageIO's TIFF writer keeps only the last page when it writes through an I/O
// proxy), or a part of another size or with fewer channels (a FITS file of five channels reads
// as one). More channels are no loss (a GIF reads RGB as RGBA), nor is a missing alpha: a writer
// may leave out one that is opaque everywhere (WebP does). Throws std::runtime_error naming path:
// "the tiff writer kept 1 of 2 parts".
void check_written_file(const std::string& path, const std::string& format,
                        const std::string& written, const std::vector<OIIO::ImageSpec>& headers);

}  // namespace zeb::host

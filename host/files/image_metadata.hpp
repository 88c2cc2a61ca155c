// Internal to host/files: metadata an output format's writer cannot take, left out before
// writing, with a note naming it and why.
//
// Some writers do not refuse what they cannot hold: they end the process. libjpeg ends it
// ("Bogus marker length") when a block of metadata is longer than a JPEG marker holds, 65533
// bytes: OpenImageIO writes the ImageDescription into a comment, and the Exif, IPTC and XMP
// metadata into one block each. libpng, through OpenImageIO, crashes on a text key without a
// character it takes. So before a JPEG or PNG is written, what would overflow or crash is
// dropped: for a JPEG, the largest of the attributes that go into the overflowing block until
// it fits; for a PNG, the attributes whose names make no key. Everything else is written as it is.
#pragma once

#include <OpenImageIO/imageio.h>

#include <string>
#include <vector>

namespace zeb::host {

// The most bytes of metadata one JPEG marker holds.
constexpr std::size_t JPEG_MARKER_BYTES = 65533;

// Leaves out of header what the format's writer cannot take, adding a note to notes:
// "OUT: the jpeg format holds at most 65533 bytes of Exif metadata; left out Artist (70000
// bytes)". where names the part in a file of several, or is empty.
void fit_metadata(const std::string& path, const std::string& format, const std::string& where,
                  OIIO::ImageSpec& header, std::vector<std::string>& notes);

}  // namespace zeb::host

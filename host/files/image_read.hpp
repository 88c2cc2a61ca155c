// Internal to host/files: opening image files for reading, with the host's checks.
#pragma once

#include <OpenImageIO/imageio.h>

#include <memory>
#include <string>
#include <vector>

namespace zeb::host {

// Opens path for reading, with the host's checks of the file and its format. Throws
// std::runtime_error naming the file: missing, a folder, not a regular file (a FIFO or a device
// would make a reader wait or read without end), not readable (with the system's reason), an
// unknown format.
std::unique_ptr<OIIO::ImageInput> open_image_input(const std::string& path);

// How the host opens images for reading: colour as the file stores it (straight colour is
// premultiplied by the host itself, after the sRGB decoding that must come first).
OIIO::ImageSpec image_read_config();

// ImageInput::open(path, config) for a name OpenImageIO would take for a URI with options:
// everything after a "?" ("a?.exr", "what?/in.exr") it reads as "?key=value&...", and refuses as
// a "malformed filename" when it is not. Such a name is opened as the file it names, by the
// reader of its extension and else by each reader OpenImageIO knows, as ImageInput::open does
// for a misnamed file. Null when none opens it, with the library's reason in error (the
// extension's reader's first). config may be null.
std::unique_ptr<OIIO::ImageInput> open_image_by_name(const std::string& path,
                                                     const OIIO::ImageSpec* config,
                                                     std::string& error);

// Throws naming the file when the input holds an error that a call did not report (a JPEG cut
// short reads "successfully" with a pending "Premature end of JPEG file").
void check_pending_error(OIIO::ImageInput& input, const std::string& path);

}  // namespace zeb::host

// The demo's comparison picture: two renderings of one scene side by side at half size, black
// between them, each half labelled at its top left when a font is at hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/files/image_file.hpp"

namespace zeb::host {

struct ComparePicture {
  ImageFile image;
  bool labelled = false;  // false: no usable font, the halves carry no labels
};

// left and right must have the same size; each is resized to half its width and height and
// pasted with gap black pixels between them. Labels are drawn in font (a name OpenImageIO
// searches for, a path, or "" for the library's default) when there is one and it loads.
ComparePicture compare_picture(const ImageFile& left, const std::string& left_label,
                               const ImageFile& right, const std::string& right_label, int32_t gap,
                               const std::optional<std::string>& font);

// The font to label with: DejaVu Sans (Debian's fonts-dejavu-core) when OpenImageIO finds it,
// else OpenImageIO's own default ""; none when it finds neither.
std::optional<std::string> label_font();

}  // namespace zeb::host

/*
 * Writes numbered half-float EXR frames from the demo's night scene. Each frame's rows are rotated
 * right by 8 pixels per frame number.
 */
#include "night_frames.hpp"

#include <algorithm>
#include <cstdio>

#include "host/cli/demo_scene.hpp"
#include "host/files/image_file.hpp"

namespace zeb::bench {

std::string frame_name(const std::string& folder, const char* stem, int frame) {
  char name[64];
  // Pads to four digits: frame 7 with stem "in" gives "/in.0007.exr".
  std::snprintf(name, sizeof name, "/%s.%04d.exr", stem, frame);
  return folder + name;
}

void write_night_frames(const std::string& folder, int frames, int32_t width, int32_t height) {
  const host::ImageFile scene = host::make_night_scene(width, height);
  for (int frame = 1; frame <= frames; ++frame) {
    // Every frame copies the unshifted scene, so shifts do not add up from frame to frame.
    host::ImageFile image = scene;
    const auto row = static_cast<std::size_t>(width) * 4;
    // The shift is counted in floats: frame 3 at width 1920 is 24 pixels, 96 floats. The modulo
    // wraps the shift once it reaches the width.
    const std::size_t shift = (static_cast<std::size_t>(frame) * 8 % width) * 4;
    for (int32_t y = 0; y < height; ++y) {
      float* first = &image.rgba[static_cast<std::size_t>(y) * row];
      // Moves the row's last shift floats to its front, a right shift that wraps round.
      std::rotate(first, first + row - shift, first + row);
    }
    // Written as a half-float file is: the writer keeps the precision of the input it was read
    // from.
    image.header.set_format(OIIO::TypeDesc::HALF);
    image.format_name = "openexr";
    host::write_image_file(frame_name(folder, "in", frame), image);
  }
}

}  // namespace zeb::bench

/*
 * Decodes a picture file with OpenImageIO into a four-channel float MemoryImage. It reads only the
 * first channel, as float, and copies it into red, green and blue with an opaque alpha.
 */
#include "host/app/resource_image.hpp"

#include <OpenImageIO/imageio.h>

#include <stdexcept>
#include <vector>

#include "host/app/memory_host.hpp"

namespace zeb::host {

std::unique_ptr<MemoryImage> read_resource_image(RefLedger& ledger, const std::string& path) {
  auto input = OIIO::ImageInput::open(path);
  if (!input) {
    throw std::runtime_error(path + ": cannot read the resource image: " + OIIO::geterror());
  }
  const OIIO::ImageSpec& header = input->spec();
  // A file that only claims to be a picture (a volume, deep data, no pixels at all) would not fit
  // the buffer below.
  if (header.width < 1 || header.height < 1 || header.depth > 1 || header.deep) {
    throw std::runtime_error(path + ": not a flat picture with pixels");
  }
  std::vector<float> grey(static_cast<std::size_t>(header.width) *
                          static_cast<std::size_t>(header.height));
  // Channels 0 to 1 means only the first channel is read. OpenImageIO converts it to float, so
  // 8-bit data arrives as 0..1. A file with no channels is refused before reading.
  if (header.nchannels < 1 || !input->read_image(0, 0, 0, 1, OIIO::TypeDesc::FLOAT, grey.data())) {
    throw std::runtime_error(path + ": cannot decode the resource image: " + input->geterror());
  }
  auto image = std::make_unique<MemoryImage>(ledger, header.width, header.height, true);
  const float* in = grey.data();
  for (int32_t y = 0; y < header.height; ++y) {
    float* out = image->pixel(0, y);
    // in walks the packed grey buffer row after row, while out steps four floats a pixel along the
    // row that pixel() returns.
    for (int32_t x = 0; x < header.width; ++x, ++in, out += 4) {
      out[0] = out[1] = out[2] = *in;
      out[3] = 1.0f;
    }
  }
  return image;
}

}  // namespace zeb::host

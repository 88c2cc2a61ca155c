/*
 * Makes the point spread of the bloom and writes it. point_spread sets any given optics on camera
 * 0, lights one pixel of a black image, moves the pixels into a host image, runs the bloom on it
 * and copies the result back under the input's description. write_point_spread may cut the centred
 * square, then writes the image: floats as measured, or log-scaled for other formats. crop_centre
 * cuts through a read-only OpenImageIO view of the pixels.
 */
#include "host/cli/command_support.hpp"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "host/jobs/apply_job.hpp"
#include "host/jobs/effects_step.hpp"
#include "host/jobs/scene_jobs.hpp"

namespace zeb::host {

ImageFile point_spread(HostSession& session, int32_t width, int32_t height,
                       const OpticsAnswers& optics, const std::string& output) {
  if (optics.any()) set_optics(session, 0, optics, "the point-spread scene");
  const std::vector<std::string> effects{BLOOM_EFFECT};
  ImageFile file =
      within_memory(output + ": not written: not enough memory for " + effects_text(effects),
                    [&] { return make_image(width, height); });
  // The pixel at row height/2, column width/2, four floats per pixel: in a 5x4 image that is pixel
  // 2*5+2 = 12, floats 48..50; on an even side it is the one just right of or below the middle.
  float* centre = &file.rgba[(static_cast<std::size_t>(height / 2) * width + width / 2) * 4];
  centre[0] = centre[1] = centre[2] = 1.0f;
  MemoryImage& image = host_image(session, file, output, effects);
  // The hold is made before the passes and kept until return, so it covers apply_effects and the
  // copy back in image_from.
  const HostImageHold hold(session.host(), image);
  apply_effects(session, image, effects, output);
  return image_from(image, file, output);
}

void write_point_spread(JobReport& report, const std::string& path, ImageFile image, int32_t crop,
                        double decades) {
  if (crop > 0) image = crop_centre(image, crop);
  WriteOptions options;
  // Float formats keep the linear values as measured; the others get the log picture and are
  // marked display-referred for the writer.
  if (!writes_float(path)) {
    log_scale(image, decades);
    options.display_referred = true;
  }
  write_image(report, path, image, options);
}

void log_scale(ImageFile& image, double decades) {
  float peak = 0;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4)
    peak = std::max({peak, image.rgba[i], image.rgba[i + 1], image.rgba[i + 2]});
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      const float value = image.rgba[i + c];
      // With decades 6, a value of peak/1000 gives 1 - 3/6 = 0.5; anything at or below peak/10^6
      // clamps to 0, and zero pixels (or an all-black image) give 0 without a log of zero.
      const double level = value > 0 && peak > 0 ? 1.0 + std::log10(value / peak) / decades : 0.0;
      image.rgba[i + c] = static_cast<float>(std::clamp(level, 0.0, 1.0));
    }
    // Alpha is made opaque whatever the input held.
    image.rgba[i + 3] = 1.0f;
  }
}

ImageFile crop_centre(const ImageFile& image, int32_t side) {
  // A side larger than the image is cut down to the image's own width or height.
  const int32_t width = std::min(side, image.width), height = std::min(side, image.height);
  // With a width of 100 and a side of 51, x0 = 50 - 25 = 25, so columns 25..75 are kept, leaving
  // 25 columns on the left and 24 on the right.
  const int32_t x0 = image.width / 2 - width / 2, y0 = image.height / 2 - height / 2;
  // The image's pixels seen in place, not copied; nothing writes through the view.
  const OIIO::ImageBuf whole(OIIO::ImageSpec(image.width, image.height, 4, OIIO::TypeDesc::FLOAT),
                             const_cast<float*>(image.rgba.data()));
  // The ROI's ends are exclusive, so it covers exactly width by height pixels.
  const OIIO::ImageBuf square =
      OIIO::ImageBufAlgo::cut(whole, OIIO::ROI(x0, x0 + width, y0, y0 + height));
  ImageFile out = make_image(width, height);
  // The cut pixels are copied as floats straight into out's buffer; on failure OpenImageIO's
  // message is kept in the error.
  if (!square.get_pixels(square.roi(), OIIO::TypeDesc::FLOAT, out.rgba.data()))
    throw std::runtime_error("the point spread could not be cut: " + square.geterror());
  return out;
}

}  // namespace zeb::host

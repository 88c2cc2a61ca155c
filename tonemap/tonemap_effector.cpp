#include "tonemap/tonemap_effector.hpp"

#include "plugin/host_log.hpp"
#include "plugin/identifiers.hpp"
#include "plugin/pixel_store.hpp"

namespace zeb {

namespace {

// Luminance with the BT.601 luma weights. Single precision, product by product, in this order:
// the results are compared to the bit.
double luminance(const float* rgba) {
  const float red_part = rgba[0] * 0.299f;
  const float green_part = rgba[1] * 0.587f;
  const float blue_part = rgba[2] * 0.114f;
  const float y = (red_part + green_part) + blue_part;
  return static_cast<double>(y);
}

// Both passes walk the image column by column, x outer and y inner. For the mean the order is
// part of the result: a sum of doubles rounds after every term, so another order gives another
// mean in its last bits, and every pixel scaled by it changes with it. Row by row would read the
// host's pixels a little faster (bench/README.md), but not to the same bit.
//
// The mean luminance, taken before any pixel is changed. A NaN sum fails the comparison and falls
// back to 1.0 like an empty or black image. The pixel count is formed in 64 bits: from 2^31
// pixels on the 32-bit product would overflow.
double mean_luminance(HostImage& image, ImageSize size) {
  float rgba[4];
  double sum = 0.0;
  for (int32_t x = 0; x < size.width; ++x) {
    for (int32_t y = 0; y < size.height; ++y) {
      image.get_pixel_rgba(x, y, rgba, nullptr);
      sum += luminance(rgba);
    }
  }
  if (size.width <= 0 || size.height <= 0 || !(sum > 0.0)) return 1.0;
  const int64_t pixel_count = static_cast<int64_t>(size.width) * static_cast<int64_t>(size.height);
  return sum / static_cast<double>(pixel_count);
}

// Every pixel's red, green and blue multiplied by its own factor, in the same walk as the mean;
// alpha is kept.
void tonemap_pixels(HostImage& image, ImageSize size, double white, double scale) {
  float rgba[4];
  for (int32_t x = 0; x < size.width; ++x) {
    for (int32_t y = 0; y < size.height; ++y) {
      image.get_pixel_rgba(x, y, rgba, nullptr);
      const double lum = luminance(rgba);
      const double factor = ((lum * white + 1.0) * scale) / (lum + 1.0);
      const auto narrow = static_cast<float>(factor);
      store_rgba(rgba, rgba[0] * narrow, rgba[1] * narrow, rgba[2] * narrow, rgba[3]);
      image.set_pixel_rgba(x, y, rgba, nullptr);
    }
  }
}

}  // namespace

Uuid zeb_tonemap_interface::get_implementation_uuid(void*) { return TONEMAP_UUID; }

void zeb_tonemap_interface::apply_effect(void*) {
  // The operator's fixed parameters. The key and the white term are derived from them in double
  // rather than typed in: the decimal literals 0.6 and 1 / 1.44 are different doubles.
  constexpr double alpha = 0.1;
  constexpr double pre_scale = 6.0;
  constexpr double post_scale = 1.0;  // reported only; at 1.0 it has no step of its own
  constexpr double burn = 2.0;

  const int32_t start_ms = millisecond_clock();
  const HostLog log(host());
  log.begin("[begin] zeb tonemap %d.%d.%d");

  // A host that applies the effect before giving it a context, or whose context yields no
  // image, gets one error line and its image untouched.
  if (!context()) {
    log.line("[error] No effect context.");
    return;
  }
  const HostRef<HostImage> image(context()->get_effect_image(nullptr), adopt_ref);
  if (!image) {
    log.line("[error] No effect image.");
    return;
  }
  const ImageSize size = image->image_size(nullptr);

  log.format("Alpha: %6.2f [-]", {alpha});
  log.format("Pre-scale: %6.2f [-]", {pre_scale});
  log.format("Post-scale: %6.2f [-]", {post_scale});
  log.format("Burn: %6.2f [-]", {burn});

  const double key = alpha * pre_scale;
  const double white_root = alpha * pre_scale * burn;
  const double white = 1.0 / (white_root * white_root);
  const double scale = key / mean_luminance(*image, size);
  tonemap_pixels(*image, size, white, scale);

  log.format("Tonemapping took: %6.2f [sec]", {duration_seconds(start_ms, millisecond_clock())});
  log.line("[end] zeb tonemap");
}

}  // namespace zeb

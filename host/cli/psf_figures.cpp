/*
 * Measures how the light of one point spreads over an image, and formats those figures as text.
 * measure_point_spread makes one pass over every pixel, keeping each pixel's light with its
 * squared distance from the point, plus the total and light-weighted offsets. It then sorts the
 * pixels by distance and walks outward, summing light until a share of the total is reached. The
 * kernel size is left at zero for the caller to fill before format_psf_figures prints it.
 */
#include "host/cli/psf_figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zeb::host {

PsfFigures measure_point_spread(const ImageFile& image, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height)
    throw std::invalid_argument("the point lies outside the image");
  // (squared distance, light) of every pixel; squared distances are exact integers.
  std::vector<std::pair<int64_t, double>> pixels;
  pixels.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  double total = 0;
  double centre = 0;
  double moment_x = 0, moment_y = 0;
  for (int32_t py = 0; py < image.height; ++py) {
    for (int32_t px = 0; px < image.width; ++px) {
      const float* rgba =
          &image.rgba[(static_cast<std::size_t>(py) * static_cast<std::size_t>(image.width) +
                       static_cast<std::size_t>(px)) *
                      4];
      // Alpha (rgba[3]) plays no part in a pixel's light.
      const double light = (double{rgba[0]} + double{rgba[1]} + double{rgba[2]}) / 3.0;
      // The products are taken in 64 bits, so squared distances of large images do not overflow.
      const int64_t dx = px - x, dy = py - y;
      pixels.emplace_back(dx * dx + dy * dy, light);
      total += light;
      moment_x += light * static_cast<double>(dx);
      moment_y += light * static_cast<double>(dy);
      if (px == x && py == y) centre = light;
    }
  }
  // The negated comparison also rejects a NaN total, and isfinite rejects an infinite one.
  if (!(total > 0) || !std::isfinite(total))
    throw std::invalid_argument("the image holds no light to measure");

  // Pixels at equal distance may keep any order, but they all give the same radius.
  std::sort(pixels.begin(), pixels.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // A share counts as reached within a rounding error of the total, so that a 1 x 1 kernel (all
  // the light in one pixel, up to float narrowing) gives radius 0.
  const double slack = total * 1e-9;
  const auto radius = [&](double share) {
    double sum = 0;
    for (const auto& [distance2, light] : pixels) {
      sum += light;
      // For example, with all the light in the point's own pixel, the first entry has distance 0
      // and reaches the share, so the radius is 0.
      if (sum >= share * total - slack) return std::sqrt(static_cast<double>(distance2));
    }
    // This is reached only if rounding keeps the sum below the target; it gives the farthest
    // pixel's distance.
    return std::sqrt(static_cast<double>(pixels.back().first));
  };

  PsfFigures figures;
  figures.centre_x = moment_x / total;
  figures.centre_y = moment_y / total;
  figures.centre_share = centre / total;
  figures.radius_50 = radius(0.5);
  figures.radius_90 = radius(0.9);
  return figures;
}

std::string format_psf_figures(const PsfFigures& figures) {
  // No "-0.00" for a centre a rounding error to the left of the point.
  const auto offset = [](double value) { return std::abs(value) < 0.005 ? 0.0 : value; };
  char text[320];
  std::snprintf(text, sizeof text,
                "kernel: %dx%d px\n"
                "centre of the light: %+.2f, %+.2f px\n"
                "light in the centre pixel: %.2f %%\n"
                "radius holding 50 %% of the light: %.2f px\n"
                "radius holding 90 %% of the light: %.2f px\n",
                figures.kernel_width, figures.kernel_height, offset(figures.centre_x),
                offset(figures.centre_y), figures.centre_share * 100.0, figures.radius_50,
                figures.radius_90);
  return text;
}

}  // namespace zeb::host

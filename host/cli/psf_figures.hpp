// The figures of a point spread, measured on the picture the bloom made of one point of light:
// where the light's centre lies, how much of the light stays in the point's own pixel, and
// within which distance of it half and nine tenths of the light fall. With the kernel's size
// they tell how far each aperture and F-value spreads light, which the pictures alone show only
// roughly. A kernel of even side has no centre pixel: it moves the light about half a pixel
// right and down and shares a point between four pixels, so there the figures around the
// point's pixel measure that shift as much as the spread.
#pragma once

#include <cstdint>
#include <string>

#include "host/files/image_file.hpp"
#include "host/jobs/bloom_kernel.hpp"  // bloom_kernel_side, the kernel size psf prints

namespace zeb::host {

struct PsfFigures {
  int32_t kernel_width = 0;   // the bloom kernel's columns
  int32_t kernel_height = 0;  // and rows
  double centre_x = 0;        // the light's centre (its mean position, weighted by light)
  double centre_y = 0;        // from the point's pixel centre, in pixels right and down
  double centre_share = 0;    // 0..1 of the light in the point's own pixel
  double radius_50 = 0;       // pixels from the point's pixel centre to the farthest pixel centre
  double radius_90 = 0;       // needed to hold 50 % (90 %) of the light
};

// Measures the spread of the point at (x, y) over the whole image. A pixel's light is the mean of
// its red, green and blue; the shares are of the image's total. A radius is the distance of the
// nearest pixel centres that, taken with all nearer ones, hold the share: 0 when the point's own
// pixel holds it. Throws std::invalid_argument when (x, y) lies outside the image or the image
// holds no light.
PsfFigures measure_point_spread(const ImageFile& image, int32_t x, int32_t y);

// The lines psf prints, e.g.
//   kernel: 118x118 px
//   centre of the light: +0.37, +0.37 px
//   light in the centre pixel: 7.41 %
//   radius holding 50 % of the light: 2.24 px
//   radius holding 90 % of the light: 10.05 px
std::string format_psf_figures(const PsfFigures& figures);

}  // namespace zeb::host

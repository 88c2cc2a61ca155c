// The plan of the filtering stage's transform path: how the image is cut into vertical bands and
// how long the transforms are, chosen by a cost model fitted to this library's transforms.
#pragma once

#include <opencv2/core.hpp>

namespace zeb {

// The image is cut into `bands` vertical bands of band_cols output columns (the last one may be
// narrower). Each band with its reflected border, padded_rows x (band_cols + kernel_cols - 1),
// occupies the top-left of a p x q transform; the band's result is then the top-left
// rows x band_cols of the circular correlation with the kernel, free of wrap-around. One band
// spans the whole image; more bands cost a little more transform work for much smaller buffers,
// whose first touch is far from free.
struct TransformPlan {
  int rows, cols;
  int kernel_rows, kernel_cols;
  int padded_rows, p;
  int bands, band_cols, q;
};

// The plan for the requested band count, lowered until the bands fit; 0 asks for the cheapest.
// Either way the transform sizes are the cheapest of the library's sizes up to a quarter above
// the smallest: a length with more factors of two can be larger and still faster.
TransformPlan choose_plan(cv::Size image, cv::Size kernel, int channels, int bands);

}  // namespace zeb

// Values that are not finite in the filtering stage.
//
// A renderer now and then writes a NaN or an infinity. The plain sum puts such a value only into
// the outputs whose window holds it under a non-zero weight, while a transform of the whole image
// spreads it over the whole channel. So the values that are not finite are taken out (set to 0)
// before filtering, and the outputs they reach are found afterwards by correlating a mask of each
// kind with the kernel's support through the same filter: the result counts, per output, the
// inputs of that kind under a non-zero weight, and reads "> 0.5" as "reached". The cost grows
// with the image, whatever the number of such values.
#pragma once

#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>

namespace zeb {

// A filter of the stage, in place: the image, then the kernel.
using ImageFilter = std::function<void(cv::Mat&, const cv::Mat&)>;

// The top bit of the answer is set when any of `count` doubles is not finite. Read without a
// branch per value: a double is not finite when its exponent bits are all set, and then adding
// one to the exponent of its magnitude carries into the top bit. Four vectors of two lanes side by
// side, a quarter of a nanosecond per value here against half of one for plain 64-bit code.
uint64_t not_finite_bit(const double* values, int count);

// Filters an image that holds values that are not finite: the finite values through `filter`
// with the others taken out, then every output that a value not finite reaches set to what the
// plain sum gives there: NaN where a NaN takes part or +inf meets -inf, otherwise the infinity
// that takes part. Under a negative weight an infinity counts with the other sign.
void filter_with_nonfinite(cv::Mat& image, const cv::Mat& kernel, const ImageFilter& filter);

// Filters with `filter`, keeping values that are not finite where the plain sum puts them. An
// image without any (the usual case) costs one read more than `filter` alone.
void filter_keeping_nonfinite(cv::Mat& image, const cv::Mat& kernel, const ImageFilter& filter);

}  // namespace zeb

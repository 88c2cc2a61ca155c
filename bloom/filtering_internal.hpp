// For the benchmarks only, not for the module's own code: the filtering stage without its look
// for values that are not finite, so that a benchmark can time what that look costs on the usual,
// finite image by running both side by side.
#pragma once

#include <opencv2/core.hpp>

namespace zeb {

// filter_image without the read that looks for NaN and infinities: the same result on an image
// whose values are all finite; on any other, a value that is not finite may reach every output
// of its channel.
void filter_image_unscanned(cv::Mat& image, const cv::Mat& kernel);

}  // namespace zeb

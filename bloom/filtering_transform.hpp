// The transform path of the filtering stage: the image correlated with the kernel through padded
// DFTs, band after band of every channel, each pass spread over the library's worker threads.
#pragma once

#include <opencv2/core.hpp>

namespace zeb {

// The transform path, `bands` as for filter_image_dft. With look_for_nonfinite, the first band
// looks at every value of the image as it reads it; when one is not finite, the answer is false
// and the image is as it was. Without, the values must all be finite.
bool filter_dft(cv::Mat& image, const cv::Mat& kernel, int bands, bool look_for_nonfinite);

}  // namespace zeb

#include "bloom/filtering.hpp"

#include <opencv2/imgproc.hpp>

#include "bloom/filtering_internal.hpp"
#include "bloom/filtering_nonfinite.hpp"
#include "bloom/filtering_plan.hpp"
#include "bloom/filtering_transform.hpp"

namespace zeb {
namespace {

// Below this kernel area cv::filter2D sums directly and beats any transform; from it on it
// correlates through its own tiled DFT on one core, which the full transform on both cores beats
// (1.4 to 2.5 times from 160 x 120 to 3840 x 2160 at 8 x 8, in bench/README.md).
constexpr int DIRECT_KERNEL_AREA = 50;

bool dft_applies(const cv::Mat& image, const cv::Mat& kernel) {
  return !image.empty() && image.depth() == CV_64F && image.channels() <= 4 && !kernel.empty() &&
         kernel.channels() == 1 && kernel.dims == 2 && image.dims == 2;
}

// The image's own edges are its borders even when it is a view into a larger matrix, as on the
// transform path; for a whole matrix BORDER_ISOLATED changes nothing.
void filter_direct(cv::Mat& image, const cv::Mat& kernel) {
  cv::filter2D(image, image, -1, kernel, cv::Point(-1, -1), 0.0,
               cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
}

// filter_keeping_nonfinite on the transform path, which looks for such values itself as it reads
// the image: an image without any costs nothing more. Where there are some, `filter` takes the
// image apart from them and their masks.
void filter_dft_keeping_nonfinite(cv::Mat& image, const cv::Mat& kernel, int bands,
                                  const ImageFilter& filter) {
  if (!filter_dft(image, kernel, bands, true)) filter_with_nonfinite(image, kernel, filter);
}

}  // namespace

// The image has no say. The switch is cv::filter2D's own: for double images it sums directly
// below a kernel area of 50 and correlates through its one-core DFT from there on, whatever the
// image's size; and the two-core transform beat that DFT at every image size measured, from
// 160 x 120 to 3840 x 2160 (bench/README.md). The image stays in the signature so that a
// crossover that depends on it can come without changing the callers.
bool filter_uses_dft(cv::Size image, cv::Size kernel) {
  (void)image;
  return kernel.area() >= DIRECT_KERNEL_AREA;
}

int filter_dft_bands(cv::Size image, cv::Size kernel, int channels) {
  if (image.area() == 0 || kernel.area() == 0) return 1;
  return choose_plan(image, kernel, channels, 0).bands;
}

void filter_image_dft(cv::Mat& image, const cv::Mat& kernel, int bands) {
  if (image.empty()) return;
  if (!dft_applies(image, kernel)) {
    filter_keeping_nonfinite(image, kernel, filter_direct);
    return;
  }
  filter_dft_keeping_nonfinite(image, kernel, bands,
                               [bands](cv::Mat& values, const cv::Mat& weights) {
                                 filter_dft(values, weights, bands, false);
                               });
}

void filter_image_unscanned(cv::Mat& image, const cv::Mat& kernel) {
  if (image.empty()) return;
  if (dft_applies(image, kernel) && filter_uses_dft(image.size(), kernel.size()))
    filter_dft(image, kernel, 0, false);
  else
    filter_direct(image, kernel);
}

// The masks of values that are not finite go through the same choice of path as the image.
void filter_image(cv::Mat& image, const cv::Mat& kernel) {
  if (image.empty()) return;
  if (dft_applies(image, kernel) && filter_uses_dft(image.size(), kernel.size()))
    filter_dft_keeping_nonfinite(image, kernel, 0, filter_image_unscanned);
  else
    filter_keeping_nonfinite(image, kernel, filter_image_unscanned);
}

}  // namespace zeb

// Values that are not finite in the filtering stage, against the plain sum that defines it: every
// output is the sum over the kernel of the weight times the reflected input, so a NaN or an
// infinity reaches only the outputs whose window holds it under a non-zero weight.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "bloom/filtering.hpp"

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INFINITE = std::numeric_limits<double>::infinity();
// The equivalence tests' tolerance, relative to the largest finite input.
constexpr double TOLERANCE = 1e-12;

// The index an outside index reflects to, about the edge pixel and without repeating it, as
// often as needed: ..., 2, 1 | 0, 1, ..., n - 1 | n - 2, ...
int reflect(int index, int length) {
  if (length == 1) return 0;
  const int period = 2 * (length - 1);
  index %= period;
  if (index < 0) index += period;
  return index < length ? index : period - index;
}

// The definition, summed term by term in long double. A weight of 0 adds no term.
cv::Mat plain_sum(const cv::Mat& image, const cv::Mat& kernel) {
  const int channels = image.channels();
  cv::Mat out(image.size(), image.type());
  const int cy = kernel.rows / 2, cx = kernel.cols / 2;
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x)
      for (int c = 0; c < channels; ++c) {
        long double sum = 0.0L;
        for (int i = 0; i < kernel.rows; ++i)
          for (int j = 0; j < kernel.cols; ++j) {
            const double weight = kernel.at<double>(i, j);
            if (weight == 0.0) continue;
            const int sy = reflect(y + i - cy, image.rows), sx = reflect(x + j - cx, image.cols);
            sum += static_cast<long double>(weight) *
                   static_cast<long double>(image.ptr<double>(sy)[sx * channels + c]);
          }
        out.ptr<double>(y)[x * channels + c] = static_cast<double>(sum);
      }
  return out;
}

enum class Path { filter_image, transform };

struct Bad {
  int x, y, channel;
  double value;
};

struct Weight {
  int col, row;
  double value;
};

struct NonFiniteCase {
  const char* name;
  int cols, rows, channels;
  int kernel_cols, kernel_rows;
  bool negative_weights;  // weights from -0.5 to 1 instead of 0 to 1
  Path path;
  int bands;  // for the transform path
  std::vector<Bad> bad;
  double random_share;  // and this share of all values not finite, of random kinds
  // When given, the kernel is 0 but for these weights, taken as they stand (not normalised).
  std::vector<Weight> only_weights = {};
  // When given, the only outputs that come out not finite, with their values.
  std::vector<Bad> only_not_finite = {};
};

std::ostream& operator<<(std::ostream& out, const NonFiniteCase& c) { return out << c.name; }

class NonFiniteFiltering : public testing::TestWithParam<NonFiniteCase> {
 protected:
  void SetUp() override {
    const NonFiniteCase& c = GetParam();
    cv::RNG rng(static_cast<uint64_t>(c.cols * 7919 + c.rows * 104729 + c.kernel_cols * 31 +
                                      c.kernel_rows));
    image.create(c.rows, c.cols, CV_64FC(c.channels));
    rng.fill(image, cv::RNG::UNIFORM, -1.0, 4.0);
    largest_finite = cv::norm(image, cv::NORM_INF);

    // About a quarter of the weights exactly 0: a value under them reaches nothing. The centre
    // weight is kept, so that a 1 x 1 kernel is not empty.
    kernel.create(c.kernel_rows, c.kernel_cols, CV_64FC1);
    rng.fill(kernel, cv::RNG::UNIFORM, c.negative_weights ? -0.5 : 0.0, 1.0);
    for (int i = 0; i < kernel.rows; ++i)
      for (int j = 0; j < kernel.cols; ++j)
        if (rng.uniform(0, 4) == 0 && !(i == kernel.rows / 2 && j == kernel.cols / 2))
          kernel.at<double>(i, j) = 0.0;
    kernel /= cv::sum(kernel)[0];
    if (!c.only_weights.empty()) {
      kernel.setTo(0.0);
      for (const Weight& w : c.only_weights) kernel.at<double>(w.row, w.col) = w.value;
    }

    const double kinds[] = {NOT_A_NUMBER, INFINITE, -INFINITE};
    const int values = c.rows * c.cols * c.channels;
    const int random_count = static_cast<int>(c.random_share * values);
    for (int n = 0; n < random_count; ++n)
      image.ptr<double>()[rng.uniform(0, values)] = kinds[rng.uniform(0, 3)];
    for (const Bad& b : c.bad) image.ptr<double>(b.y)[b.x * c.channels + b.channel] = b.value;
  }

  void filter(cv::Mat& values) const {
    if (GetParam().path == Path::filter_image)
      zeb::filter_image(values, kernel);
    else
      zeb::filter_image_dft(values, kernel, GetParam().bands);
  }

  cv::Mat image, kernel;
  double largest_finite = 0.0;
};

// Not finite values of exactly the sum's kind at exactly the sum's places; finite outputs equal
// to the sum within the equivalence tolerance.
TEST_P(NonFiniteFiltering, MatchesThePlainSum) {
  const cv::Mat expected = plain_sum(image, kernel);
  cv::Mat filtered = image.clone();
  filter(filtered);

  const int channels = image.channels();
  int not_finite = 0;
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x)
      for (int c = 0; c < channels; ++c) {
        const double want = expected.ptr<double>(y)[x * channels + c];
        const double got = filtered.ptr<double>(y)[x * channels + c];
        const std::string where = "at (" + std::to_string(x) + ", " + std::to_string(y) +
                                  ") channel " + std::to_string(c);
        if (std::isnan(want)) {
          ASSERT_TRUE(std::isnan(got)) << where << ": " << got;
        } else if (std::isinf(want)) {
          ASSERT_EQ(got, want) << where;
        } else {
          ASSERT_TRUE(std::isfinite(got)) << where << ": " << got;
          ASSERT_NEAR(got, want, TOLERANCE * largest_finite) << where;
        }
        not_finite += std::isfinite(want) ? 0 : 1;
      }
  // A case whose values reach everything would not show a value spread too far.
  EXPECT_LT(not_finite, static_cast<int>(image.total()) * channels)
      << "some outputs should stay finite";
  const std::vector<Bad>& only = GetParam().only_not_finite;
  if (!only.empty()) {
    EXPECT_EQ(not_finite, static_cast<int>(only.size()));
    for (const Bad& b : only)
      EXPECT_EQ(filtered.ptr<double>(b.y)[b.x * channels + b.channel], b.value)
          << "at (" << b.x << ", " << b.y << ")";
  }
}

const NonFiniteCase CASES[] = {
    // One value in the middle; on the direct path (area below 50) and the transform path.
    {"nan_middle_direct",
     40,
     30,
     3,
     5,
     5,
     false,
     Path::filter_image,
     0,
     {{20, 15, 1, NOT_A_NUMBER}},
     0},
    {"nan_middle_transform",
     40,
     30,
     3,
     9,
     9,
     false,
     Path::filter_image,
     0,
     {{20, 15, 0, NOT_A_NUMBER}, {20, 15, 1, NOT_A_NUMBER}, {20, 15, 2, NOT_A_NUMBER}},
     0},
    {"plus_inf_middle_even_kernel",
     40,
     30,
     1,
     10,
     8,
     false,
     Path::filter_image,
     0,
     {{20, 15, 0, INFINITE}},
     0},
    // Near each corner and border: the border reflects the value back into the window.
    {"corners",
     37,
     23,
     3,
     11,
     7,
     false,
     Path::filter_image,
     0,
     {{0, 0, 0, INFINITE}, {36, 0, 1, -INFINITE}, {0, 22, 2, NOT_A_NUMBER}, {36, 22, 0, -INFINITE}},
     0},
    {"next_to_borders",
     37,
     23,
     3,
     9,
     9,
     false,
     Path::filter_image,
     0,
     {{1, 11, 0, NOT_A_NUMBER},
      {18, 1, 0, INFINITE},
      {35, 12, 1, -INFINITE},
      {17, 21, 2, INFINITE}},
     0},
    // +inf meets -inf: NaN where both windows hold one, an infinity where only one does.
    {"signs_meet",
     40,
     30,
     2,
     9,
     9,
     false,
     Path::filter_image,
     0,
     {{15, 12, 0, INFINITE}, {19, 15, 0, -INFINITE}, {15, 12, 1, INFINITE}, {16, 12, 1, INFINITE}},
     0},
    {"signs_meet_direct",
     40,
     30,
     3,
     5,
     3,
     false,
     Path::filter_image,
     0,
     {{15, 12, 2, INFINITE}, {17, 13, 2, -INFINITE}, {16, 12, 2, NOT_A_NUMBER}},
     0},
    // Kernels larger than the image: reflected more than once.
    {"kernel_larger_than_image",
     7,
     5,
     3,
     15,
     13,
     false,
     Path::filter_image,
     0,
     {{0, 0, 0, INFINITE}, {6, 4, 1, -INFINITE}, {3, 2, 2, NOT_A_NUMBER}},
     0},
    {"one_column_image", 1, 24, 1, 9, 9, false, Path::filter_image, 0, {{0, 3, 0, -INFINITE}}, 0},
    {"one_row_image_direct",
     30,
     1,
     2,
     7,
     1,
     false,
     Path::filter_image,
     0,
     {{29, 0, 0, NOT_A_NUMBER}, {4, 0, 1, INFINITE}},
     0},
    // Many, of every kind, in every channel; also over several bands.
    {"many_transform", 64, 48, 3, 15, 15, false, Path::filter_image, 0, {}, 0.002},
    {"many_direct", 64, 48, 3, 7, 7, false, Path::filter_image, 0, {}, 0.01},
    {"many_bands", 200, 100, 3, 9, 40, false, Path::transform, 3, {}, 0.0005},
    {"many_small_kernel_transform", 50, 40, 4, 5, 5, false, Path::transform, 0, {}, 0.005},
    // One value only, where the first band of the first channel does not read: in the last band
    // and channel, or in the last row. The transform looks for such values as it reads the first
    // band and must see every value of the image all the same.
    {"last_band_last_channel",
     200,
     100,
     3,
     9,
     40,
     false,
     Path::transform,
     3,
     {{195, 60, 2, NOT_A_NUMBER}},
     0},
    {"last_row", 200, 100, 3, 9, 40, false, Path::transform, 3, {{120, 99, 1, -INFINITE}}, 0},
    // Negative weights turn the sign of an infinity.
    {"negative_weights",
     40,
     30,
     3,
     9,
     9,
     true,
     Path::filter_image,
     0,
     {{10, 10, 0, INFINITE}, {30, 20, 1, -INFINITE}, {12, 25, 2, NOT_A_NUMBER}},
     0},
    {"negative_weights_direct",
     40,
     30,
     1,
     3,
     3,
     true,
     Path::filter_image,
     0,
     {{10, 10, 0, INFINITE}, {11, 11, 0, -INFINITE}},
     0},
    // The only weight that takes the infinity into a sum is the smallest denormal, off the
    // centre: 4.9e-324 x inf is inf all the same, so exactly one output, (8, 10), is reached.
    // A support read from the weights' size rather than their sign would lose it.
    {"denormal_weight_direct",
     20,
     16,
     1,
     5,
     5,
     false,
     Path::filter_image,
     0,
     {{10, 8, 0, INFINITE}},
     0,
     {{4, 0, 4.9e-324}},
     {{8, 10, 0, INFINITE}}},
    {"denormal_weight_transform",
     20,
     16,
     1,
     5,
     5,
     false,
     Path::transform,
     0,
     {{10, 8, 0, INFINITE}},
     0,
     {{4, 0, 4.9e-324}},
     {{8, 10, 0, INFINITE}}},
    // A 1 x 1 kernel keeps each value where it is.
    {"unit_kernel", 12, 9, 3, 1, 1, false, Path::filter_image, 0, {}, 0.05},
};

INSTANTIATE_TEST_SUITE_P(Cases, NonFiniteFiltering, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<NonFiniteCase>& info) {
                           return std::string(info.param.name);
                         });

// A channel that is NaN throughout is NaN throughout afterwards; the other channels come out as
// if it were not there.
TEST(NonFiniteFilteringWhole, ChannelOfNaNLeavesTheOthersAlone) {
  cv::Mat image(48, 64, CV_64FC3);
  cv::RNG rng(77);
  rng.fill(image, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::Mat kernel(21, 21, CV_64FC1);
  rng.fill(kernel, cv::RNG::UNIFORM, 0.0, 1.0);
  kernel /= cv::sum(kernel)[0];
  cv::Mat finite = image.clone();
  zeb::filter_image(finite, kernel);

  cv::Mat filtered = image.clone();
  std::vector<cv::Mat> planes;
  cv::split(filtered, planes);
  planes[1].setTo(NOT_A_NUMBER);
  cv::merge(planes, filtered);
  zeb::filter_image(filtered, kernel);

  cv::split(filtered, planes);
  std::vector<cv::Mat> finite_planes;
  cv::split(finite, finite_planes);
  EXPECT_EQ(cv::countNonZero(planes[1] == planes[1]), 0) << "every value NaN";
  EXPECT_EQ(cv::norm(planes[0], finite_planes[0], cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(planes[2], finite_planes[2], cv::NORM_INF), 0.0);
}

}  // namespace

#include "bloom/filtering_plan.hpp"

#include <vector>

namespace zeb {
namespace {

// More bands than this never pay.
constexpr int MAX_BANDS = 8;

int padded_band_cols(const TransformPlan& plan) { return plan.band_cols + plan.kernel_cols - 1; }

// The bands and their padded sides; the transform sizes are the smallest the library offers.
TransformPlan make_plan(cv::Size image, cv::Size kernel, int bands) {
  TransformPlan out;
  out.rows = image.height;
  out.cols = image.width;
  out.kernel_rows = kernel.height;
  out.kernel_cols = kernel.width;
  out.padded_rows = image.height + kernel.height - 1;
  out.p = cv::getOptimalDFTSize(out.padded_rows);
  out.band_cols = (image.width + bands - 1) / bands;
  out.bands = (image.width + out.band_cols - 1) / out.band_cols;
  out.q = cv::getOptimalDFTSize(padded_band_cols(out));
  return out;
}

// Every band at least as wide as the kernel: a band then reads, besides its own columns, only
// the last kernel_cols / 2 columns of the band before it (see correlate_band in
// filtering_transform.cpp).
bool bands_fit(const TransformPlan& plan) {
  return plan.bands == 1 || plan.cols - (plan.bands - 1) * plan.band_cols >= plan.kernel_cols;
}

// Nanoseconds per point of one OpenCV transform of length n in double precision on one core:
// a cost per radix-4, radix-2, radix-3 and radix-5 stage, fitted to this library's transforms of
// the library's sizes from 500 to 10000 (within 3 % on average, 13 % at worst). A real transform
// of even length runs as a complex one of half the length; an odd one has no such shortcut.
struct stages {
  int fours = 0, twos = 0, threes = 0, fives = 0;
};

stages stages_of(int n) {
  stages out;
  int twos = 0;
  for (; n % 2 == 0; n /= 2) ++twos;
  for (; n % 3 == 0; n /= 3) ++out.threes;
  for (; n % 5 == 0; n /= 5) ++out.fives;
  out.fours = twos / 2;
  out.twos = twos % 2;
  return out;
}

double complex_point_ns(int n) {
  const stages s = stages_of(n);
  return 0.27 + 1.56 * s.fours + 0.70 * s.twos + 1.71 * s.threes + 2.24 * s.fives;
}

double real_point_ns(int n) {
  if (n % 2 != 0) return 2.0 * complex_point_ns(n);
  const stages s = stages_of(n / 2);
  return 0.28 + 0.82 * s.fours + 0.42 * s.twos + 0.91 * s.threes + 1.16 * s.fives;
}

// Estimated cost of a plan, in nanoseconds of one core: the row transforms with the copies that
// go with them (the load, the transposition both ways and the write-back, about 1.6 ns per
// padded element), the column transforms, and the first touch of the two large buffers (the
// band's transposed spectrum and the kernel's), whose pages the system hands out at about
// 0.75 ns per byte.
double plan_cost(const TransformPlan& plan, int channels) {
  constexpr double COPIES_PER_POINT = 1.6, FRESH_BYTE = 0.75;
  const double q = plan.q, p = plan.p, frequencies = plan.q / 2 + 1;
  const double row_point = real_point_ns(plan.q) + COPIES_PER_POINT;
  const double column_point = complex_point_ns(plan.p);
  const double per_band =
      (plan.padded_rows + plan.rows) * q * row_point + 2.0 * frequencies * p * column_point;
  const double kernel = plan.kernel_rows * q * row_point + frequencies * p * column_point;
  const double memory = 2.0 * frequencies * p * 16.0 * FRESH_BYTE;
  return channels * plan.bands * per_band + kernel + memory;
}

}  // namespace

TransformPlan choose_plan(cv::Size image, cv::Size kernel, int channels, int bands) {
  std::vector<TransformPlan> candidates;
  if (bands > 0) {
    for (; bands > 1 && !bands_fit(make_plan(image, kernel, bands)); --bands) {
    }
    candidates.push_back(make_plan(image, kernel, bands));
  } else {
    for (int count = 1; count <= MAX_BANDS; ++count) {
      const TransformPlan plan = make_plan(image, kernel, count);
      if (count == 1 || (plan.bands == count && bands_fit(plan))) candidates.push_back(plan);
    }
  }
  TransformPlan best = candidates.front();
  double best_cost = plan_cost(best, channels);
  for (const TransformPlan& smallest : candidates) {
    TransformPlan plan = smallest;
    for (plan.q = smallest.q; plan.q <= smallest.q + smallest.q / 4;
         plan.q = cv::getOptimalDFTSize(plan.q + 1)) {
      for (plan.p = smallest.p; plan.p <= smallest.p + smallest.p / 4;
           plan.p = cv::getOptimalDFTSize(plan.p + 1)) {
        const double cost = plan_cost(plan, channels);
        if (cost < best_cost) {
          best = plan;
          best_cost = cost;
        }
      }
    }
  }
  return best;
}

}  // namespace zeb

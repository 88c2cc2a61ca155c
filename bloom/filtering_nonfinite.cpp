#include "bloom/filtering_nonfinite.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "bloom/fresh_memory.hpp"

namespace zeb {
namespace {

// Kinds of value, one byte per value of the image; bit (1 << kind) in a channel's set of kinds.
enum value_kind : uint8_t { FINITE = 0, NOT_A_NUMBER = 1, PLUS_INFINITY = 2, MINUS_INFINITY = 3 };
constexpr int KIND_COUNT = 4;

// Whether every value of a CV_64F matrix is finite.
bool all_finite(const cv::Mat& image) {
  const int values = image.cols * image.channels();
  for (int y = 0; y < image.rows; ++y)
    if (not_finite_bit(image.ptr<double>(y), values)) return false;
  return true;
}

// Sets every value that is not finite to 0 and notes its kind in `kinds`, one CV_8U plane per
// channel (FINITE elsewhere). Answers, per channel, the set of kinds other than FINITE it holds.
std::vector<unsigned> take_out_nonfinite(cv::Mat& image, std::vector<cv::Mat>& kinds) {
  const int channels = image.channels();
  std::vector<unsigned> held(static_cast<std::size_t>(channels), 0u);
  kinds.assign(static_cast<std::size_t>(channels), cv::Mat());
  for (cv::Mat& plane : kinds) plane.create(image.size(), CV_8U);
  for (int y = 0; y < image.rows; ++y) {
    double* row = image.ptr<double>(y);
    for (int channel = 0; channel < channels; ++channel) {
      uint8_t* kind_row = kinds[static_cast<std::size_t>(channel)].ptr<uint8_t>(y);
      unsigned& channel_held = held[static_cast<std::size_t>(channel)];
      for (int x = 0; x < image.cols; ++x) {
        double& value = row[x * channels + channel];
        uint8_t kind = FINITE;
        if (std::isnan(value))
          kind = NOT_A_NUMBER;
        else if (std::isinf(value))
          kind = value > 0.0 ? PLUS_INFINITY : MINUS_INFINITY;
        kind_row[x] = kind;
        if (kind != FINITE) {
          value = 0.0;
          channel_held |= 1u << kind;
        }
      }
    }
  }
  return held;
}

// The kernel's weights above 0 (or below 0) as 1, every other as 0, in CV_64F.
cv::Mat support_of(const cv::Mat& kernel, int comparison) {
  cv::Mat taken;
  cv::compare(kernel, cv::Scalar::all(0.0), taken, comparison);
  cv::Mat support;
  taken.convertTo(support, CV_64F, 1.0 / 255.0);
  return support;
}

// Correlates every mask (CV_8U, non-zero where set) with the support and answers, per mask, where
// the result is at least one input (CV_8U, 1 where reached). Masks go through the filter up to
// three at a time, as the channels of one image.
std::vector<cv::Mat> reached_by(const std::vector<cv::Mat>& masks, const cv::Mat& support,
                                const ImageFilter& filter) {
  constexpr int PER_CALL = 3;
  std::vector<cv::Mat> reached;
  const int total = static_cast<int>(masks.size());
  for (int first = 0; first < total; first += PER_CALL) {
    const int count = std::min(PER_CALL, total - first);
    const cv::Size size = masks[static_cast<std::size_t>(first)].size();
    cv::Mat counts(size, CV_64FC(count));
    commit_pages(counts);
    for (int y = 0; y < size.height; ++y) {
      double* out = counts.ptr<double>(y);
      for (int i = 0; i < count; ++i) {
        const uint8_t* mask = masks[static_cast<std::size_t>(first + i)].ptr<uint8_t>(y);
        for (int x = 0; x < size.width; ++x) out[x * count + i] = mask[x] ? 1.0 : 0.0;
      }
    }
    filter(counts, support);
    for (int i = 0; i < count; ++i) {
      cv::Mat outputs(size, CV_8U);
      for (int y = 0; y < size.height; ++y) {
        const double* in = counts.ptr<double>(y);
        uint8_t* out = outputs.ptr<uint8_t>(y);
        for (int x = 0; x < size.width; ++x) out[x] = in[x * count + i] > 0.5 ? 1 : 0;
      }
      reached.push_back(outputs);
    }
  }
  return reached;
}

}  // namespace

uint64_t not_finite_bit(const double* values, int count) {
  constexpr uint64_t MAGNITUDE = 0x7fffffffffffffffULL;
  constexpr uint64_t EXPONENT_ONE = 0x0010000000000000ULL;
  using pair = uint64_t __attribute__((vector_size(16)));
  pair carried0 = {}, carried1 = {}, carried2 = {}, carried3 = {};
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    pair bits[4];
    std::memcpy(bits, values + i, sizeof bits);
    carried0 |= (bits[0] & MAGNITUDE) + EXPONENT_ONE;
    carried1 |= (bits[1] & MAGNITUDE) + EXPONENT_ONE;
    carried2 |= (bits[2] & MAGNITUDE) + EXPONENT_ONE;
    carried3 |= (bits[3] & MAGNITUDE) + EXPONENT_ONE;
  }
  const pair both = carried0 | carried1 | carried2 | carried3;
  uint64_t carried = both[0] | both[1];
  for (; i < count; ++i) {
    uint64_t bits;
    std::memcpy(&bits, values + i, sizeof bits);
    carried |= (bits & MAGNITUDE) + EXPONENT_ONE;
  }
  return carried & ~MAGNITUDE;
}

void filter_with_nonfinite(cv::Mat& image, const cv::Mat& kernel, const ImageFilter& filter) {
  const int channels = image.channels();
  std::vector<cv::Mat> kinds;
  const std::vector<unsigned> held = take_out_nonfinite(image, kinds);
  filter(image, kernel);

  // One mask per channel and kind held; channels with the same values not finite at the same
  // places (a NaN pixel is often NaN in red, green and blue) share one.
  std::vector<cv::Mat> masks;
  std::vector<std::array<int, KIND_COUNT>> mask_of(static_cast<std::size_t>(channels));
  for (int channel = 0; channel < channels; ++channel) {
    auto& slots = mask_of[static_cast<std::size_t>(channel)];
    slots.fill(-1);
    const cv::Mat& channel_kinds = kinds[static_cast<std::size_t>(channel)];
    for (int kind = NOT_A_NUMBER; kind < KIND_COUNT; ++kind) {
      if (!(held[static_cast<std::size_t>(channel)] & (1u << kind))) continue;
      const cv::Mat mask = channel_kinds == kind;
      const auto same = std::find_if(masks.begin(), masks.end(), [&](const cv::Mat& other) {
        return cv::norm(mask, other, cv::NORM_INF) == 0.0;
      });
      slots[static_cast<std::size_t>(kind)] = static_cast<int>(same - masks.begin());
      if (same == masks.end()) masks.push_back(mask);
    }
  }
  kinds.clear();

  const std::vector<cv::Mat> under_positive =
      reached_by(masks, support_of(kernel, cv::CMP_GT), filter);
  const cv::Mat negative = support_of(kernel, cv::CMP_LT);
  const std::vector<cv::Mat> under_negative =
      cv::countNonZero(negative) > 0 ? reached_by(masks, negative, filter) : std::vector<cv::Mat>();
  masks.clear();

  for (int channel = 0; channel < channels; ++channel) {
    const auto& slots = mask_of[static_cast<std::size_t>(channel)];
    // reach[kind]: outputs that an input of that kind reaches with the sign it has in the sum.
    std::array<cv::Mat, KIND_COUNT> reach;
    for (cv::Mat& outputs : reach) outputs = cv::Mat::zeros(image.size(), CV_8U);
    const auto add = [&](int kind, const std::vector<cv::Mat>& reached, int input_kind) {
      const int slot = slots[static_cast<std::size_t>(input_kind)];
      if (slot < 0 || reached.empty()) return;
      cv::bitwise_or(reach[static_cast<std::size_t>(kind)], reached[static_cast<std::size_t>(slot)],
                     reach[static_cast<std::size_t>(kind)]);
    };
    for (int kind = NOT_A_NUMBER; kind < KIND_COUNT; ++kind) add(kind, under_positive, kind);
    add(NOT_A_NUMBER, under_negative, NOT_A_NUMBER);
    add(PLUS_INFINITY, under_negative, MINUS_INFINITY);
    add(MINUS_INFINITY, under_negative, PLUS_INFINITY);

    for (int y = 0; y < image.rows; ++y) {
      double* value = image.ptr<double>(y) + channel;
      const uint8_t* nan = reach[NOT_A_NUMBER].ptr<uint8_t>(y);
      const uint8_t* plus = reach[PLUS_INFINITY].ptr<uint8_t>(y);
      const uint8_t* minus = reach[MINUS_INFINITY].ptr<uint8_t>(y);
      for (int x = 0; x < image.cols; ++x, value += channels) {
        if (nan[x] || (plus[x] && minus[x]))
          *value = std::numeric_limits<double>::quiet_NaN();
        else if (plus[x])
          *value = std::numeric_limits<double>::infinity();
        else if (minus[x])
          *value = -std::numeric_limits<double>::infinity();
      }
    }
  }
}

void filter_keeping_nonfinite(cv::Mat& image, const cv::Mat& kernel, const ImageFilter& filter) {
  if (image.depth() != CV_64F || all_finite(image)) {
    filter(image, kernel);
    return;
  }
  filter_with_nonfinite(image, kernel, filter);
}

}  // namespace zeb

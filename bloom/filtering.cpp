#include "bloom/filtering.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bloom/filtering_internal.hpp"
#include "bloom/fresh_memory.hpp"

namespace zeb {
namespace {

// Rows transformed at a time: a strip stays in the core's cache from its copy through its
// transform to its transposition. Columns transformed at a time: 4 columns of a few thousand
// complex entries stay in the core's cache through the transform, the product with the kernel's
// spectrum and the transform back.
constexpr int ROWS_PER_STRIP = 16;
constexpr int COLUMNS_PER_STRIP = 4;
// Each pass is cut into this many parts per worker thread, so that a core slowed down by other
// work delays the pass by a fraction of a part only.
constexpr int PARTS_PER_THREAD = 4;
// More bands than this never pay.
constexpr int MAX_BANDS = 8;

// Below this kernel area cv::filter2D sums directly and beats any transform; from it on it
// correlates through its own tiled DFT on one core, which the full transform on both cores beats
// (1.4 to 2.5 times from 160 x 120 to 3840 x 2160 at 8 x 8, in bench/README.md).
constexpr int DIRECT_KERNEL_AREA = 50;

// A row spectrum of length q in the library's packed layout (CCS): column 0 holds the real
// zero-frequency term, columns 2c - 1 and 2c the real and imaginary parts of frequency c, and for
// an even q the last column holds the real Nyquist term. The column transforms work on the
// q / 2 + 1 complex frequencies; the two real ones get an imaginary part of zero.
struct packed_row {
  int q;
  int frequencies() const { return q / 2 + 1; }
  int re(int c) const { return c == 0 ? 0 : 2 * c - 1; }
  int im(int c) const { return c == 0 || 2 * c == q ? -1 : 2 * c; }
};

// The image is cut into `bands` vertical bands of band_cols output columns (the last one may be
// narrower). Each band with its reflected border, padded_rows x (band_cols + kernel_cols - 1),
// occupies the top-left of a p x q transform; the band's result is then the top-left
// rows x band_cols of the circular correlation with the kernel, free of wrap-around. One band
// spans the whole image; more bands cost a little more transform work for much smaller buffers,
// whose first touch is far from free.
struct plan {
  int rows, cols;
  int kernel_rows, kernel_cols;
  int padded_rows, p;
  int bands, band_cols, q;
};

int padded_band_cols(const plan& shape) { return shape.band_cols + shape.kernel_cols - 1; }

// The bands and their padded sides; the transform sizes are the smallest the library offers.
plan make_plan(cv::Size image, cv::Size kernel, int bands) {
  plan out;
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
// the last kernel_cols / 2 columns of the band before it (see correlate_band).
bool bands_fit(const plan& shape) {
  return shape.bands == 1 || shape.cols - (shape.bands - 1) * shape.band_cols >= shape.kernel_cols;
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
double plan_cost(const plan& shape, int channels) {
  constexpr double COPIES_PER_POINT = 1.6, FRESH_BYTE = 0.75;
  const double q = shape.q, p = shape.p, frequencies = shape.q / 2 + 1;
  const double row_point = real_point_ns(shape.q) + COPIES_PER_POINT;
  const double column_point = complex_point_ns(shape.p);
  const double per_band =
      (shape.padded_rows + shape.rows) * q * row_point + 2.0 * frequencies * p * column_point;
  const double kernel = shape.kernel_rows * q * row_point + frequencies * p * column_point;
  const double memory = 2.0 * frequencies * p * 16.0 * FRESH_BYTE;
  return channels * shape.bands * per_band + kernel + memory;
}

// The plan for the requested band count, lowered until the bands fit; 0 asks for the cheapest.
// Either way the transform sizes are the cheapest of the library's sizes up to a quarter above
// the smallest: a length with more factors of two can be larger and still faster.
plan choose_plan(cv::Size image, cv::Size kernel, int channels, int bands) {
  std::vector<plan> candidates;
  if (bands > 0) {
    for (; bands > 1 && !bands_fit(make_plan(image, kernel, bands)); --bands) {
    }
    candidates.push_back(make_plan(image, kernel, bands));
  } else {
    for (int count = 1; count <= MAX_BANDS; ++count) {
      const plan shape = make_plan(image, kernel, count);
      if (count == 1 || (shape.bands == count && bands_fit(shape))) candidates.push_back(shape);
    }
  }
  plan best = candidates.front();
  double best_cost = plan_cost(best, channels);
  for (const plan& smallest : candidates) {
    plan shape = smallest;
    for (shape.q = smallest.q; shape.q <= smallest.q + smallest.q / 4;
         shape.q = cv::getOptimalDFTSize(shape.q + 1)) {
      for (shape.p = smallest.p; shape.p <= smallest.p + smallest.p / 4;
           shape.p = cv::getOptimalDFTSize(shape.p + 1)) {
        const double cost = plan_cost(shape, channels);
        if (cost < best_cost) {
          best = shape;
          best_cost = cost;
        }
      }
    }
  }
  return best;
}

// Runs body(first, last, slot) over [0, count) on the library's worker threads, in `slots`
// contiguous parts; no two parts that run at the same time share a slot, so a part may use the
// slot's scratch buffer. More parts than threads keep both cores busy when one is slowed down.
template <class Body>
void in_parts(int count, int slots, const Body& body) {
  cv::parallel_for_(
      cv::Range(0, slots),
      [&](const cv::Range& range) {
        const int64_t first = int64_t{count} * range.start / slots;
        const int64_t last = int64_t{count} * range.end / slots;
        body(static_cast<int>(first), static_cast<int>(last), range.start);
      },
      slots);
}

// The source index of every padded index along one side, reflected as often as needed; the same
// indices cv::copyMakeBorder uses for BORDER_REFLECT_101.
std::vector<int> reflected_indices(int padded, int before, int length, int stride) {
  std::vector<int> indices(static_cast<std::size_t>(padded));
  for (int i = 0; i < padded; ++i)
    indices[static_cast<std::size_t>(i)] =
        cv::borderInterpolate(i - before, length, cv::BORDER_REFLECT_101) * stride;
  return indices;
}

// Scratch memory of one filtering call, reused for the kernel and for every band: the band's
// two-dimensional work in transposed form (row c holds the p entries of complex frequency c, so
// every column transform runs on contiguous memory), per slot a strip of padded rows, and the
// original values of the columns that the next band reads but this band overwrites.
struct workspace {
  workspace(const plan& shape, int slots) : columns(shape.q / 2 + 1, shape.p, CV_64FC2) {
    strips.reserve(static_cast<std::size_t>(slots));
    for (int slot = 0; slot < slots; ++slot) strips.emplace_back(ROWS_PER_STRIP, shape.q, CV_64F);
    if (shape.bands > 1) halo.create(shape.rows, shape.kernel_cols / 2, CV_64F);
    commit_pages(columns);
  }
  cv::Mat columns;
  std::vector<cv::Mat> strips;
  cv::Mat halo;
};

// Copies the packed row spectra of the `count` rows of `strip` into entries
// [first_row, first_row + count) of every row of `columns`, one complex frequency per row. The
// strip stays in the core's cache while each frequency's entries are written side by side.
void rows_to_columns(const cv::Mat& strip, int count, const packed_row& layout, int first_row,
                     cv::Mat& columns) {
  const double* rows[ROWS_PER_STRIP];
  for (int r = 0; r < count; ++r) rows[r] = strip.ptr<double>(r);
  const int frequencies = layout.frequencies();
  for (int c = 0; c < frequencies; ++c) {
    cv::Vec2d* target = columns.ptr<cv::Vec2d>(c) + first_row;
    const int re = layout.re(c), im = layout.im(c);
    if (im < 0) {
      for (int r = 0; r < count; ++r) target[r] = cv::Vec2d(rows[r][re], 0.0);
    } else {
      for (int r = 0; r < count; ++r) target[r] = cv::Vec2d(rows[r][re], rows[r][im]);
    }
  }
}

// The way back: entries [first_row, first_row + count) of every frequency into the packed rows
// of `strip`. The zero-frequency and Nyquist columns come back real; their imaginary rounding
// residue has no place in the packed layout and is dropped.
void columns_to_rows(const cv::Mat& columns, int first_row, int count, const packed_row& layout,
                     cv::Mat& strip) {
  double* rows[ROWS_PER_STRIP];
  for (int r = 0; r < count; ++r) rows[r] = strip.ptr<double>(r);
  const int frequencies = layout.frequencies();
  for (int c = 0; c < frequencies; ++c) {
    const cv::Vec2d* source = columns.ptr<cv::Vec2d>(c) + first_row;
    const int re = layout.re(c), im = layout.im(c);
    if (im < 0) {
      for (int r = 0; r < count; ++r) rows[r][re] = source[r][0];
    } else {
      for (int r = 0; r < count; ++r) {
        rows[r][re] = source[r][0];
        rows[r][im] = source[r][1];
      }
    }
  }
}

// The forward transform of `count` rows: fill(first, last, strip) writes padded rows
// [first, last) into the strip's top rows (all q values), which are then transformed and
// transposed into entries [0, count) of every frequency's column. The entries from count to p
// are zeroed; then every column is transformed, and `per_columns` (if any) finishes each strip
// of transformed columns.
template <class Fill, class PerColumns>
void forward_transform(int count, const plan& shape, workspace& scratch, cv::Mat& columns,
                       const Fill& fill, const PerColumns& per_columns) {
  const packed_row layout{shape.q};
  const int slots = static_cast<int>(scratch.strips.size());
  in_parts(count, slots, [&](int first, int last, int slot) {
    cv::Mat& strip = scratch.strips[static_cast<std::size_t>(slot)];
    for (int begin = first; begin < last; begin += ROWS_PER_STRIP) {
      const int end = std::min(last, begin + ROWS_PER_STRIP);
      cv::Mat rows = strip.rowRange(0, end - begin);
      fill(begin, end, rows);
      cv::dft(rows, rows, cv::DFT_ROWS);
      rows_to_columns(rows, end - begin, layout, begin, columns);
    }
  });
  in_parts(layout.frequencies(), slots, [&](int first, int last, int) {
    for (int begin = first; begin < last; begin += COLUMNS_PER_STRIP) {
      const int end = std::min(last, begin + COLUMNS_PER_STRIP);
      cv::Mat strip = columns.rowRange(begin, end);
      strip.colRange(count, shape.p).setTo(cv::Scalar::all(0.0));
      cv::dft(strip, strip, cv::DFT_ROWS);
      per_columns(begin, end, strip);
    }
  });
}

// The kernel's two-dimensional spectrum, transposed: row c holds the p-point column transform of
// complex frequency c of the kernel's row spectra (frequencies() x p, CV_64FC2). Every band of
// every channel is multiplied with it.
cv::Mat kernel_spectrum(const cv::Mat& kernel, const plan& shape, workspace& scratch) {
  cv::Mat spectrum(shape.q / 2 + 1, shape.p, CV_64FC2);
  commit_pages(spectrum);
  forward_transform(
      shape.kernel_rows, shape, scratch, spectrum,
      [&](int first, int last, cv::Mat& rows) {
        for (int r = first; r < last; ++r) {
          double* row = rows.ptr<double>(r - first);
          const double* source = kernel.ptr<double>(r);
          std::copy(source, source + shape.kernel_cols, row);
          std::fill(row + shape.kernel_cols, row + shape.q, 0.0);
        }
      },
      [](int, int, cv::Mat&) {});
  return spectrum;
}

// The top bit of the answer is set when any of `count` doubles is not finite. Read without a
// branch per value: a double is not finite when its exponent bits are all set, and then adding
// one to the exponent of its magnitude carries into the top bit. Four vectors of two lanes side by
// side, a quarter of a nanosecond per value here against half of one for plain 64-bit code.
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

// Where one band of one channel comes from and goes to.
struct band {
  int channel;
  int first_col, cols;  // output columns [first_col, first_col + cols)
};

// Correlates one band of one channel of the image with the kernel whose spectrum is given; the
// workspace holds the band's spectrum in between. source_rows and source_cols give, per padded
// row and column of the whole image, the element offset of its reflected source.
//
// The image is changed in place band after band, and a band's padded columns begin
// kernel_cols / 2 columns before its own: those, already overwritten by the band before, come
// from the halo that band saved. Since every band is at least as wide as the kernel, no other
// column a band reads, reflected ones included, has been overwritten yet.
//
// With look_for_nonfinite, every value of every row of the image, all channels and columns, is
// looked at while the row is read for the band, and when one is not finite the answer is false
// and nothing has been written: the image is written to only after the band's transforms.
bool correlate_band(cv::Mat& image, const band& part, const cv::Mat& spectrum, const plan& shape,
                    const std::vector<int>& source_rows, const std::vector<int>& source_cols,
                    workspace& scratch, bool look_for_nonfinite) {
  const int channels = image.channels();
  const packed_row layout{shape.q};
  const int slots = static_cast<int>(scratch.strips.size());
  // The band's padded columns are the image's padded columns [first_col, first_col + padded);
  // those in [inner_first, inner_last) lie inside the image and are copied without the table.
  const int padded = part.cols + shape.kernel_cols - 1;
  const int left = shape.kernel_cols / 2;
  const bool from_halo = part.first_col > 0 && left > 0;
  const bool to_halo = part.first_col + part.cols < shape.cols && left > 0;
  const int inner_first = from_halo ? left : std::clamp(left - part.first_col, 0, padded);
  const int inner_last = std::clamp(left + shape.cols - part.first_col, inner_first, padded);
  const int* cols_from = source_cols.data() + part.first_col;
  const int inner_offset = (part.first_col + inner_first - left) * channels + part.channel;
  // Padded row r is image row r - top, unreflected, for exactly one r per image row.
  const int top = shape.kernel_rows / 2;
  const int row_values = shape.cols * channels;
  std::atomic<bool> not_finite{false};

  // The band with its reflected border, row by row; then per strip of complex frequencies the
  // column transforms, the product with the kernel's conjugate spectrum (a correlation, not a
  // convolution) and the transforms back.
  forward_transform(
      shape.padded_rows, shape, scratch, scratch.columns,
      [&](int first, int last, cv::Mat& rows) {
        for (int r = first; r < last; ++r) {
          const double* source = image.ptr<double>(source_rows[static_cast<std::size_t>(r)]);
          double* row = rows.ptr<double>(r - first);
          if (from_halo) {
            const double* saved =
                scratch.halo.ptr<double>(source_rows[static_cast<std::size_t>(r)]);
            std::copy(saved, saved + left, row);
          } else {
            for (int x = 0; x < inner_first; ++x) row[x] = source[cols_from[x] + part.channel];
          }
          const double* inner = source + inner_offset;
          for (int x = inner_first; x < inner_last; ++x, inner += channels) row[x] = *inner;
          for (int x = inner_last; x < padded; ++x) row[x] = source[cols_from[x] + part.channel];
          std::fill(row + padded, row + shape.q, 0.0);
          // The row is in the cache now, the band's columns at least.
          if (look_for_nonfinite && r >= top && r - top < shape.rows &&
              not_finite_bit(image.ptr<double>(r - top), row_values))
            not_finite.store(true, std::memory_order_relaxed);
        }
      },
      [&](int first, int last, cv::Mat& strip) {
        cv::mulSpectrums(strip, spectrum.rowRange(first, last), strip, cv::DFT_ROWS, true);
        cv::dft(strip, strip, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_ROWS);
      });
  if (not_finite.load(std::memory_order_relaxed)) return false;

  // The result rows back from the columns, their inverse row transforms, and into the band of
  // the image's channel.
  in_parts(shape.rows, slots, [&](int first, int last, int slot) {
    cv::Mat& strip = scratch.strips[static_cast<std::size_t>(slot)];
    for (int begin = first; begin < last; begin += ROWS_PER_STRIP) {
      const int end = std::min(last, begin + ROWS_PER_STRIP);
      cv::Mat rows = strip.rowRange(0, end - begin);
      columns_to_rows(scratch.columns, begin, end - begin, layout, rows);
      cv::dft(rows, rows, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT | cv::DFT_SCALE | cv::DFT_ROWS);
      for (int r = begin; r < end; ++r) {
        const double* row = rows.ptr<double>(r - begin);
        double* target = image.ptr<double>(r) + part.first_col * channels + part.channel;
        if (to_halo) {
          const double* kept = target + (part.cols - left) * channels;
          double* saved = scratch.halo.ptr<double>(r);
          for (int x = 0; x < left; ++x, kept += channels) saved[x] = *kept;
        }
        for (int x = 0; x < part.cols; ++x, target += channels) *target = row[x];
      }
    }
  });
  return true;
}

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

// The transform path. With look_for_nonfinite, the first band looks at every value of the image
// as it reads it; when one is not finite, the answer is false and the image is as it was.
// Without, the values must all be finite.
bool filter_dft(cv::Mat& image, const cv::Mat& kernel, int bands, bool look_for_nonfinite) {
  cv::Mat kernel64;
  if (kernel.type() == CV_64FC1)
    kernel64 = kernel;
  else
    kernel.convertTo(kernel64, CV_64F);

  const int channels = image.channels();
  const plan shape = choose_plan(image.size(), kernel64.size(), channels, bands);
  const int left = shape.kernel_cols / 2;
  const std::vector<int> source_rows =
      reflected_indices(shape.padded_rows, shape.kernel_rows / 2, shape.rows, 1);
  const std::vector<int> source_cols =
      reflected_indices(shape.cols + shape.kernel_cols - 1, left, shape.cols, channels);

  // One padded buffer for every band of every channel, in turn: the peak stays at one band's
  // spectrum beside the kernel's.
  workspace scratch(shape, std::max(1, cv::getNumThreads()) * PARTS_PER_THREAD);
  const cv::Mat spectrum = kernel_spectrum(kernel64, shape, scratch);
  for (int channel = 0; channel < channels; ++channel) {
    for (int first_col = 0; first_col < shape.cols; first_col += shape.band_cols) {
      const band part{channel, first_col, std::min(shape.band_cols, shape.cols - first_col)};
      const bool first = channel == 0 && first_col == 0;
      if (!correlate_band(image, part, spectrum, shape, source_rows, source_cols, scratch,
                          first && look_for_nonfinite))
        return false;
    }
  }
  return true;
}

// --- values that are not finite ---
//
// A renderer now and then writes a NaN or an infinity. The plain sum puts such a value only into
// the outputs whose window holds it under a non-zero weight, while a transform of the whole image
// spreads it over the whole channel. So the values that are not finite are taken out (set to 0)
// before filtering, and the outputs they reach are found afterwards by correlating a mask of each
// kind with the kernel's support through the same filter: the result counts, per output, the
// inputs of that kind under a non-zero weight, and reads "> 0.5" as "reached". The cost grows
// with the image, whatever the number of such values.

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
template <class Filter>
std::vector<cv::Mat> reached_by(const std::vector<cv::Mat>& masks, const cv::Mat& support,
                                const Filter& filter) {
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

// Filters an image that holds values that are not finite: the finite values through `filter`
// with the others taken out, then every output that a value not finite reaches set to what the
// plain sum gives there: NaN where a NaN takes part or +inf meets -inf, otherwise the infinity
// that takes part. Under a negative weight an infinity counts with the other sign.
template <class Filter>
void filter_with_nonfinite(cv::Mat& image, const cv::Mat& kernel, const Filter& filter) {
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

// Filters with `filter`, keeping values that are not finite where the plain sum puts them. An
// image without any (the usual case) costs one read more than `filter` alone.
template <class Filter>
void filter_keeping_nonfinite(cv::Mat& image, const cv::Mat& kernel, const Filter& filter) {
  if (image.depth() != CV_64F || all_finite(image)) {
    filter(image, kernel);
    return;
  }
  filter_with_nonfinite(image, kernel, filter);
}

// The same on the transform path, which looks for such values itself as it reads the image: an
// image without any costs nothing more. Where there are some, `filter` takes the image apart
// from them and their masks.
template <class Filter>
void filter_dft_keeping_nonfinite(cv::Mat& image, const cv::Mat& kernel, int bands,
                                  const Filter& filter) {
  if (!filter_dft(image, kernel, bands, true)) filter_with_nonfinite(image, kernel, filter);
}

}  // namespace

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

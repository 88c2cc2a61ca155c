#include "bloom/filtering_transform.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "bloom/filtering_nonfinite.hpp"
#include "bloom/filtering_plan.hpp"
#include "bloom/fresh_memory.hpp"

namespace zeb {
namespace {

// Rows transformed at a time: a strip stays in the core's cache from its copy through its
// transform to its transposition. Columns transformed at a time: 4 columns of a few thousand
// complex entries stay in the core's cache through the transform, the product with the kernel's
// spectrum and the transform back.
constexpr int ROWS_PER_STRIP = 16;
constexpr int COLUMNS_PER_STRIP = 4;
// Each pass is cut into this many chunks per worker thread, so that a core slowed down by other
// work delays the pass by a fraction of a chunk only.
constexpr int CHUNKS_PER_THREAD = 4;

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

// Runs body(first, last, slot) over [0, count) on the library's worker threads, in `slots`
// contiguous chunks; no two chunks that run at the same time share a slot, so a chunk may use the
// slot's scratch buffer. More chunks than threads keep both cores busy when one is slowed down.
template <class Body>
void in_chunks(int count, int slots, const Body& body) {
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
  workspace(const TransformPlan& plan, int slots) : columns(plan.q / 2 + 1, plan.p, CV_64FC2) {
    strips.reserve(static_cast<std::size_t>(slots));
    for (int slot = 0; slot < slots; ++slot) strips.emplace_back(ROWS_PER_STRIP, plan.q, CV_64F);
    if (plan.bands > 1) halo.create(plan.rows, plan.kernel_cols / 2, CV_64F);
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
void forward_transform(int count, const TransformPlan& plan, workspace& scratch, cv::Mat& columns,
                       const Fill& fill, const PerColumns& per_columns) {
  const packed_row layout{plan.q};
  const int slots = static_cast<int>(scratch.strips.size());
  in_chunks(count, slots, [&](int first, int last, int slot) {
    cv::Mat& strip = scratch.strips[static_cast<std::size_t>(slot)];
    for (int begin = first; begin < last; begin += ROWS_PER_STRIP) {
      const int end = std::min(last, begin + ROWS_PER_STRIP);
      cv::Mat rows = strip.rowRange(0, end - begin);
      fill(begin, end, rows);
      cv::dft(rows, rows, cv::DFT_ROWS);
      rows_to_columns(rows, end - begin, layout, begin, columns);
    }
  });
  in_chunks(layout.frequencies(), slots, [&](int first, int last, int) {
    for (int begin = first; begin < last; begin += COLUMNS_PER_STRIP) {
      const int end = std::min(last, begin + COLUMNS_PER_STRIP);
      cv::Mat strip = columns.rowRange(begin, end);
      strip.colRange(count, plan.p).setTo(cv::Scalar::all(0.0));
      cv::dft(strip, strip, cv::DFT_ROWS);
      per_columns(begin, end, strip);
    }
  });
}

// The kernel's two-dimensional spectrum, transposed: row c holds the p-point column transform of
// complex frequency c of the kernel's row spectra (frequencies() x p, CV_64FC2). Every band of
// every channel is multiplied with it.
cv::Mat kernel_spectrum(const cv::Mat& kernel, const TransformPlan& plan, workspace& scratch) {
  cv::Mat spectrum(plan.q / 2 + 1, plan.p, CV_64FC2);
  commit_pages(spectrum);
  forward_transform(
      plan.kernel_rows, plan, scratch, spectrum,
      [&](int first, int last, cv::Mat& rows) {
        for (int r = first; r < last; ++r) {
          double* row = rows.ptr<double>(r - first);
          const double* source = kernel.ptr<double>(r);
          std::copy(source, source + plan.kernel_cols, row);
          std::fill(row + plan.kernel_cols, row + plan.q, 0.0);
        }
      },
      [](int, int, cv::Mat&) {});
  return spectrum;
}

// Where one band of one channel comes from and goes to.
struct Band {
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
bool correlate_band(cv::Mat& image, const Band& band, const cv::Mat& spectrum,
                    const TransformPlan& plan, const std::vector<int>& source_rows,
                    const std::vector<int>& source_cols, workspace& scratch,
                    bool look_for_nonfinite) {
  const int channels = image.channels();
  const packed_row layout{plan.q};
  const int slots = static_cast<int>(scratch.strips.size());
  // The band's padded columns are the image's padded columns [first_col, first_col + padded);
  // those in [inner_first, inner_last) lie inside the image and are copied without the table.
  const int padded = band.cols + plan.kernel_cols - 1;
  const int left = plan.kernel_cols / 2;
  const bool from_halo = band.first_col > 0 && left > 0;
  const bool to_halo = band.first_col + band.cols < plan.cols && left > 0;
  const int inner_first = from_halo ? left : std::clamp(left - band.first_col, 0, padded);
  const int inner_last = std::clamp(left + plan.cols - band.first_col, inner_first, padded);
  const int* cols_from = source_cols.data() + band.first_col;
  const int inner_offset = (band.first_col + inner_first - left) * channels + band.channel;
  // Padded row r is image row r - top, unreflected, for exactly one r per image row.
  const int top = plan.kernel_rows / 2;
  const int row_values = plan.cols * channels;
  std::atomic<bool> not_finite{false};

  // The band with its reflected border, row by row; then per strip of complex frequencies the
  // column transforms, the product with the kernel's conjugate spectrum (a correlation, not a
  // convolution) and the transforms back.
  forward_transform(
      plan.padded_rows, plan, scratch, scratch.columns,
      [&](int first, int last, cv::Mat& rows) {
        for (int r = first; r < last; ++r) {
          const double* source = image.ptr<double>(source_rows[static_cast<std::size_t>(r)]);
          double* row = rows.ptr<double>(r - first);
          if (from_halo) {
            const double* saved =
                scratch.halo.ptr<double>(source_rows[static_cast<std::size_t>(r)]);
            std::copy(saved, saved + left, row);
          } else {
            for (int x = 0; x < inner_first; ++x) row[x] = source[cols_from[x] + band.channel];
          }
          const double* inner = source + inner_offset;
          for (int x = inner_first; x < inner_last; ++x, inner += channels) row[x] = *inner;
          for (int x = inner_last; x < padded; ++x) row[x] = source[cols_from[x] + band.channel];
          std::fill(row + padded, row + plan.q, 0.0);
          // The row is in the cache now, the band's columns at least.
          if (look_for_nonfinite && r >= top && r - top < plan.rows &&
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
  in_chunks(plan.rows, slots, [&](int first, int last, int slot) {
    cv::Mat& strip = scratch.strips[static_cast<std::size_t>(slot)];
    for (int begin = first; begin < last; begin += ROWS_PER_STRIP) {
      const int end = std::min(last, begin + ROWS_PER_STRIP);
      cv::Mat rows = strip.rowRange(0, end - begin);
      columns_to_rows(scratch.columns, begin, end - begin, layout, rows);
      cv::dft(rows, rows, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT | cv::DFT_SCALE | cv::DFT_ROWS);
      for (int r = begin; r < end; ++r) {
        const double* row = rows.ptr<double>(r - begin);
        double* target = image.ptr<double>(r) + band.first_col * channels + band.channel;
        if (to_halo) {
          const double* kept = target + (band.cols - left) * channels;
          double* saved = scratch.halo.ptr<double>(r);
          for (int x = 0; x < left; ++x, kept += channels) saved[x] = *kept;
        }
        for (int x = 0; x < band.cols; ++x, target += channels) *target = row[x];
      }
    }
  });
  return true;
}

}  // namespace

bool filter_dft(cv::Mat& image, const cv::Mat& kernel, int bands, bool look_for_nonfinite) {
  cv::Mat kernel64;
  if (kernel.type() == CV_64FC1)
    kernel64 = kernel;
  else
    kernel.convertTo(kernel64, CV_64F);

  const int channels = image.channels();
  const TransformPlan plan = choose_plan(image.size(), kernel64.size(), channels, bands);
  const int left = plan.kernel_cols / 2;
  const std::vector<int> source_rows =
      reflected_indices(plan.padded_rows, plan.kernel_rows / 2, plan.rows, 1);
  const std::vector<int> source_cols =
      reflected_indices(plan.cols + plan.kernel_cols - 1, left, plan.cols, channels);

  // One padded buffer for every band of every channel, in turn: the peak stays at one band's
  // spectrum beside the kernel's.
  workspace scratch(plan, std::max(1, cv::getNumThreads()) * CHUNKS_PER_THREAD);
  const cv::Mat spectrum = kernel_spectrum(kernel64, plan, scratch);
  for (int channel = 0; channel < channels; ++channel) {
    for (int first_col = 0; first_col < plan.cols; first_col += plan.band_cols) {
      const Band band{channel, first_col, std::min(plan.band_cols, plan.cols - first_col)};
      const bool first = channel == 0 && first_col == 0;
      if (!correlate_band(image, band, spectrum, plan, source_rows, source_cols, scratch,
                          first && look_for_nonfinite))
        return false;
    }
  }
  return true;
}

}  // namespace zeb

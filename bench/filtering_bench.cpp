// The filtering stage against plain cv::filter2D on the same inputs. Both filter in place, again
// and again: a unit-sum kernel keeps the values in range.
#include <benchmark/benchmark.h>

#include <limits>
#include <opencv2/imgproc.hpp>

#include "bench/bench_support.hpp"
#include "bloom/filtering.hpp"
#include "bloom/filtering_internal.hpp"

namespace {

void filtering_cases(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"width", "height", "kernel"});
  bench->Args({1920, 1080, 7});  // filter2D sums directly
  bench->Args({1920, 1080, 15});
  bench->Args({1920, 1080, 43});   // F 2.8 at 1080p
  bench->Args({1920, 1080, 249});  // F 16 at 1080p
  bench->Args({3840, 2160, 499});  // F 16 at 4K
  bench->Args({3840, 2160, 998});  // F 32 at 4K
  bench->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

void BM_filter_image(benchmark::State& state) {
  cv::Mat image = zeb::bench::random_image(int(state.range(0)), int(state.range(1)));
  const cv::Mat kernel = zeb::bench::random_kernel(int(state.range(2)));
  for (auto _ : state) {
    zeb::filter_image(image, kernel);
    benchmark::DoNotOptimize(image.data);
  }
  state.counters["bands"] =
      double(zeb::filter_dft_bands(image.size(), kernel.size(), image.channels()));
}
BENCHMARK(BM_filter_image)->Apply(filtering_cases);

// BM_filter_image without the look for values that are not finite, on the cases where its cost
// matters; run the pair interleaved in one process (bench/README.md).
void BM_filter_image_unscanned(benchmark::State& state) {
  cv::Mat image = zeb::bench::random_image(int(state.range(0)), int(state.range(1)));
  const cv::Mat kernel = zeb::bench::random_kernel(int(state.range(2)));
  for (auto _ : state) {
    zeb::filter_image_unscanned(image, kernel);
    benchmark::DoNotOptimize(image.data);
  }
}
BENCHMARK(BM_filter_image_unscanned)
    ->ArgNames({"width", "height", "kernel"})
    ->Args({1920, 1080, 249})
    ->Args({3840, 2160, 499})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The filtering stage on an image with pixels that are not finite (NaN, +inf and -inf in turn,
// in all three channels, spread over the image): the image is restored before every run, outside
// the timing. With 0 such pixels this is BM_filter_image plus the copy's effect on the caches.
void BM_filter_image_nonfinite(benchmark::State& state) {
  const cv::Mat source = zeb::bench::random_image(int(state.range(0)), int(state.range(1)));
  const cv::Mat kernel = zeb::bench::random_kernel(int(state.range(2)));
  const int bad = int(state.range(3));
  const double kinds[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  cv::Mat spoiled = source.clone();
  cv::RNG rng(3);
  for (int n = 0; n < bad; ++n)
    spoiled.at<cv::Vec3d>(rng.uniform(0, source.rows), rng.uniform(0, source.cols)) =
        cv::Vec3d::all(kinds[n % 3]);
  cv::Mat image;
  for (auto _ : state) {
    state.PauseTiming();
    spoiled.copyTo(image);
    state.ResumeTiming();
    zeb::filter_image(image, kernel);
    benchmark::DoNotOptimize(image.data);
  }
}
BENCHMARK(BM_filter_image_nonfinite)
    ->ArgNames({"width", "height", "kernel", "bad"})
    ->Args({1920, 1080, 249, 0})
    ->Args({1920, 1080, 249, 1})
    ->Args({1920, 1080, 249, 10000})
    ->Args({3840, 2160, 499, 0})
    ->Args({3840, 2160, 499, 1})
    ->Args({3840, 2160, 499, 10000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_filter2D(benchmark::State& state) {
  cv::Mat image = zeb::bench::random_image(int(state.range(0)), int(state.range(1)));
  const cv::Mat kernel = zeb::bench::random_kernel(int(state.range(2)));
  for (auto _ : state) {
    cv::filter2D(image, image, -1, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT_101);
    benchmark::DoNotOptimize(image.data);
  }
}
BENCHMARK(BM_filter2D)->Apply(filtering_cases);

}  // namespace
